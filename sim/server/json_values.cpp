#include "json_values.hpp"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "storage/base64.hpp"
#include "tolv_wire/limits.hpp"

namespace tolv_sim {

namespace {

constexpr const char* kPackedKeyPrefix = "$msgpack:";

nlohmann::json bytes_form(const char* key, const char* bytes, std::size_t size) {
    return nlohmann::json{{key, encode_base64(std::string(bytes, size))}};
}

nlohmann::json string_form(const char* bytes, std::size_t size) {
    if (is_valid_utf8(bytes, size)) return std::string(bytes, size);
    return bytes_form("$bytes", bytes, size);
}

// JSON numbers cannot be NaN or infinite; those travel as {"$float": ...}.
nlohmann::json float_form(double value) {
    if (std::isfinite(value)) return value;
    return nlohmann::json{{"$float", std::isnan(value) ? "nan" : value > 0 ? "inf" : "-inf"}};
}

// The text of a {"$key": "<text>"} form, if `value` is one.
std::optional<std::string> special_text(const nlohmann::json& value, const char* key) {
    if (!value.is_object() || value.size() != 1 || !value.contains(key) || !value[key].is_string()) return std::nullopt;
    return value[key].get<std::string>();
}

// The bytes of a {"$bytes": ...} or {"$bin": ...} form, if `value` is one.
std::optional<std::string> special_bytes(const nlohmann::json& value, const char* key) {
    const auto text = special_text(value, key);
    if (!text) return std::nullopt;
    auto bytes = decode_base64(*text);
    if (!bytes) throw std::invalid_argument(std::string(key) + " is not Base64");
    return bytes;
}

// The value of a {"$float": "nan" | "inf" | "-inf"} form, if `value` is one.
std::optional<double> special_float(const nlohmann::json& value) {
    const auto text = special_text(value, "$float");
    if (!text) return std::nullopt;
    if (*text == "nan") return std::numeric_limits<double>::quiet_NaN();
    if (*text == "inf") return std::numeric_limits<double>::infinity();
    if (*text == "-inf") return -std::numeric_limits<double>::infinity();
    throw std::invalid_argument("$float is not \"nan\", \"inf\" or \"-inf\"");
}

// The name a map key has in JSON. A text key is itself, and any other key
// but an array or a map is its JSON text ("1", "true", "{\"$bytes\":...}").
// An array or a map is "$msgpack:" and the Base64 of its MessagePack: written
// as its JSON text, the keys inside such a key would be escaped once more at
// every level, doubling the name's length each time.
std::string key_name(const msgpack::object& key) {
    if (key.type == msgpack::type::STR && is_valid_utf8(key.via.str.ptr, key.via.str.size)) {
        return std::string(key.via.str.ptr, key.via.str.size);
    }
    if (key.type != msgpack::type::ARRAY && key.type != msgpack::type::MAP) return to_json(key).dump();
    msgpack::sbuffer packed;
    msgpack::pack(packed, key);
    return kPackedKeyPrefix + encode_base64(std::string(packed.data(), packed.size()));
}

}  // namespace

bool is_valid_utf8(const char* bytes, std::size_t size) {
    const auto* s = reinterpret_cast<const unsigned char*>(bytes);
    std::size_t i = 0;
    while (i < size) {
        const unsigned char c = s[i];
        std::size_t extra = 0;
        uint32_t code = 0;
        if (c < 0x80) {
            ++i;
            continue;
        }
        if ((c & 0xE0) == 0xC0) {
            extra = 1;
            code = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            code = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            code = c & 0x07;
        } else {
            return false;
        }
        for (std::size_t k = 1; k <= extra; ++k) {
            if (i + k >= size || (s[i + k] & 0xC0) != 0x80) return false;
            code = (code << 6) | (s[i + k] & 0x3F);
        }
        // No overlong forms, no surrogates, nothing past U+10FFFF.
        static const uint32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
        if (code < kSmallest[extra] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return false;
        i += extra + 1;
    }
    return true;
}

nlohmann::json text_to_json(std::string_view bytes) { return string_form(bytes.data(), bytes.size()); }

nlohmann::json to_json(const msgpack::object& value) {
    switch (value.type) {
    case msgpack::type::NIL: return nullptr;
    case msgpack::type::BOOLEAN: return value.via.boolean;
    case msgpack::type::POSITIVE_INTEGER: return value.via.u64;
    case msgpack::type::NEGATIVE_INTEGER: return value.via.i64;
    case msgpack::type::FLOAT32:
    case msgpack::type::FLOAT64: return float_form(value.via.f64);
    case msgpack::type::STR: return string_form(value.via.str.ptr, value.via.str.size);
    case msgpack::type::BIN: return bytes_form("$bin", value.via.bin.ptr, value.via.bin.size);
    case msgpack::type::EXT: return bytes_form("$ext", value.via.ext.ptr, value.via.ext.size);
    case msgpack::type::ARRAY: {
        nlohmann::json items = nlohmann::json::array();
        for (uint32_t i = 0; i < value.via.array.size; ++i) items.push_back(to_json(value.via.array.ptr[i]));
        return items;
    }
    case msgpack::type::MAP: {
        nlohmann::json fields = nlohmann::json::object();
        for (uint32_t i = 0; i < value.via.map.size; ++i) {
            fields[key_name(value.via.map.ptr[i].key)] = to_json(value.via.map.ptr[i].val);
        }
        return fields;
    }
    }
    return nullptr;
}

namespace {

// Levels of arrays and maps a value may have. A result travels inside the
// response envelope, which takes one of the wire's levels; the limit also
// keeps the recursion below off the end of the stack, whatever a
// test-control request holds.
constexpr std::size_t kMaxJsonDepth = tolv_wire::kMaxDepth - 1;

// The depth of the items of an array or map at `depth` (the number of
// arrays and maps around it); refused when it would pass kMaxJsonDepth.
std::size_t inside(std::size_t depth) {
    if (depth >= kMaxJsonDepth) {
        throw std::invalid_argument("nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
    }
    return depth + 1;
}

void pack_json(tolv_wire::Packer& out, const nlohmann::json& value, std::size_t depth) {
    switch (value.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded: out.pack_nil(); return;
    case nlohmann::json::value_t::boolean: tolv_wire::encode(out, value.get<bool>()); return;
    case nlohmann::json::value_t::number_integer: tolv_wire::encode(out, value.get<int64_t>()); return;
    case nlohmann::json::value_t::number_unsigned: tolv_wire::encode(out, value.get<uint64_t>()); return;
    case nlohmann::json::value_t::number_float: tolv_wire::encode(out, value.get<double>()); return;
    case nlohmann::json::value_t::string: tolv_wire::encode(out, value.get<std::string>()); return;
    case nlohmann::json::value_t::binary: {
        const auto& bytes = value.get_binary();
        out.pack_bin(static_cast<uint32_t>(bytes.size()));
        out.pack_bin_body(reinterpret_cast<const char*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
        return;
    }
    case nlohmann::json::value_t::array: {
        const std::size_t item_depth = inside(depth);
        out.pack_array(static_cast<uint32_t>(value.size()));
        for (const auto& item : value) pack_json(out, item, item_depth);
        return;
    }
    case nlohmann::json::value_t::object:
        if (auto text = special_bytes(value, "$bytes")) {
            tolv_wire::encode(out, *text);
        } else if (auto number = special_float(value)) {
            tolv_wire::encode(out, *number);
        } else if (auto bin = special_bytes(value, "$bin")) {
            out.pack_bin(static_cast<uint32_t>(bin->size()));
            out.pack_bin_body(bin->data(), static_cast<uint32_t>(bin->size()));
        } else {
            const std::size_t item_depth = inside(depth);
            out.pack_map(static_cast<uint32_t>(value.size()));
            for (const auto& [key, item] : value.items()) {
                tolv_wire::encode(out, key);
                pack_json(out, item, item_depth);
            }
        }
        return;
    }
}

}  // namespace

void pack_json(tolv_wire::Packer& out, const nlohmann::json& value) { pack_json(out, value, 0); }

}  // namespace tolv_sim
