#pragma once
// Controller records as JSON, for the files of the data directory: one JSON
// member per record field, named as the field (walked with the shared field
// reflection, so a new field is stored without change here). Enumerations
// are their integer values; map cells (vector<int8_t>) are one Base64 string
// of the raw bytes; strings as stored_string.hpp says. Reading is strict
// about types and ranges: a file that does not fit the record is refused
// whole.
#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "storage/base64.hpp"
#include "storage/stored_string.hpp"
#include "tolv_record_fields/record_fields.hpp"

namespace tolv_sim {

namespace record_json_detail {
template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};

// An integer member that fits T, without the wrap-around of a plain get<T>().
template <class T>
bool integer_from_json(const nlohmann::json& json, T& out) {
    if (json.is_number_unsigned()) {
        const auto value = json.get<uint64_t>();
        if (value > static_cast<uint64_t>(std::numeric_limits<T>::max())) return false;
        out = static_cast<T>(value);
        return true;
    }
    if (!json.is_number_integer()) return false;
    const auto value = json.get<int64_t>();
    if (value < static_cast<int64_t>(std::numeric_limits<T>::min())) return false;
    if (value > 0 && static_cast<uint64_t>(value) > static_cast<uint64_t>(std::numeric_limits<T>::max())) return false;
    out = static_cast<T>(value);
    return true;
}
}  // namespace record_json_detail

template <class T>
nlohmann::json record_to_json(const T& value) {
    if constexpr (tolv_wire::is_record_v<T>) {
        nlohmann::json object = nlohmann::json::object();
        tolv_wire::for_each_field(value, [&](const char* name, const auto& field) { object[name] = record_to_json(field); });
        return object;
    } else if constexpr (std::is_same_v<T, std::vector<int8_t>>) {
        return encode_base64(std::string(value.begin(), value.end()));
    } else if constexpr (record_json_detail::IsVector<T>::value) {
        nlohmann::json array = nlohmann::json::array();
        for (const auto& item : value) array.push_back(record_to_json(item));
        return array;
    } else if constexpr (std::is_enum_v<T>) {
        return static_cast<std::underlying_type_t<T>>(value);
    } else if constexpr (std::is_same_v<T, std::string>) {
        return string_to_json(value);
    } else {
        return value;
    }
}

template <class T>
bool record_from_json(const nlohmann::json& json, T& out) {
    if constexpr (tolv_wire::is_record_v<T>) {
        if (!json.is_object()) return false;
        bool ok = true;
        tolv_wire::for_each_field(out, [&](const char* name, auto& field) {
            auto it = json.find(name);
            if (it != json.end()) ok = ok && record_from_json(*it, field);  // absent: keep the default
        });
        return ok;
    } else if constexpr (std::is_same_v<T, std::vector<int8_t>>) {
        if (!json.is_string()) return false;
        const auto bytes = decode_base64(json.get<std::string>());
        if (!bytes) return false;
        out.assign(bytes->begin(), bytes->end());
        return true;
    } else if constexpr (record_json_detail::IsVector<T>::value) {
        if (!json.is_array()) return false;
        T items(json.size());
        for (size_t i = 0; i < json.size(); ++i)
            if (!record_from_json(json[i], items[i])) return false;
        out = std::move(items);
        return true;
    } else if constexpr (std::is_enum_v<T>) {
        std::underlying_type_t<T> value{};
        if (!record_json_detail::integer_from_json(json, value)) return false;
        out = static_cast<T>(value);
        return true;
    } else if constexpr (std::is_same_v<T, bool>) {
        if (!json.is_boolean()) return false;
        out = json.get<bool>();
        return true;
    } else if constexpr (std::is_integral_v<T>) {
        return record_json_detail::integer_from_json(json, out);
    } else if constexpr (std::is_arithmetic_v<T>) {
        if (!json.is_number()) return false;
        out = json.get<T>();
        return true;
    } else {
        return string_from_json(json, out);
    }
}

}  // namespace tolv_sim
