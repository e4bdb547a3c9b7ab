#pragma once
// How every value of the controller interface travels in MessagePack:
//   bool               -> boolean
//   integers           -> integer (smallest form); decoding checks the range
//   float, double      -> float32, float64, always (even when integral, so
//                         that -0.0 keeps its sign); decoding also takes an
//                         integer
//   enumerations       -> integer (their int32 value; any value is accepted)
//   std::string        -> str, the bytes exactly as they are (not checked as UTF-8)
//   std::vector<int8_t>-> bin (map cells)
//   std::vector<T>     -> array
//   records            -> map from field name to value, every field present;
//                         unknown keys are ignored when decoding
// Decoding is strict otherwise and throws DecodeError, never anything worse.
#include <msgpack.hpp>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "tolv_wire/decode_error.hpp"
#include "tolv_record_fields/record_fields.hpp"

namespace tolv_wire {

using Buffer = msgpack::sbuffer;
using Packer = msgpack::packer<Buffer>;

// ---- encoding ---------------------------------------------------------------

inline void encode(Packer& p, bool v) { v ? p.pack_true() : p.pack_false(); }
namespace detail {
// msgpack-cxx's pack_float and pack_double write integral values as integers
// (losing the sign of -0.0); this always writes the float format: the
// marker byte, then the IEEE bits in big-endian order.
template <class Bits, class Float>
void append_float(Packer& p, unsigned char marker, Float v) {
    static_assert(sizeof(Bits) == sizeof(Float));
    Bits bits = 0;
    std::memcpy(&bits, &v, sizeof bits);
    char bytes[1 + sizeof bits];
    bytes[0] = static_cast<char>(marker);
    for (std::size_t i = 0; i < sizeof bits; ++i) {
        bytes[1 + i] = static_cast<char>(bits >> (8 * (sizeof bits - 1 - i)));
    }
    p.pack_bin_body(bytes, sizeof bytes);  // appends the bytes as they are
}
}  // namespace detail

inline void encode(Packer& p, float v) { detail::append_float<uint32_t>(p, 0xca, v); }
inline void encode(Packer& p, double v) { detail::append_float<uint64_t>(p, 0xcb, v); }

inline void encode(Packer& p, const std::string& v) {
    p.pack_str(static_cast<uint32_t>(v.size()));
    p.pack_str_body(v.data(), static_cast<uint32_t>(v.size()));
}

inline void encode(Packer& p, const std::vector<int8_t>& v) {
    p.pack_bin(static_cast<uint32_t>(v.size()));
    p.pack_bin_body(reinterpret_cast<const char*>(v.data()), static_cast<uint32_t>(v.size()));
}

template <class T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>, int> = 0>
void encode(Packer& p, T v) {
    if constexpr (std::is_signed_v<T>) {
        p.pack_int64(v);  // msgpack-cxx writes the smallest form that holds the value
    } else {
        p.pack_uint64(v);
    }
}

template <class T, std::enable_if_t<std::is_enum_v<T>, int> = 0>
void encode(Packer& p, T v) {
    encode(p, static_cast<std::underlying_type_t<T>>(v));
}

template <class T, std::enable_if_t<is_record_v<T>, int> = 0>
void encode(Packer& p, const T& record);

template <class T>
void encode(Packer& p, const std::vector<T>& items) {
    p.pack_array(static_cast<uint32_t>(items.size()));
    for (const auto& item : items) encode(p, item);
}

template <class T, std::enable_if_t<is_record_v<T>, int>>
void encode(Packer& p, const T& record) {
    uint32_t count = 0;
    for_each_field(record, [&](const char*, const auto&) { ++count; });
    p.pack_map(count);
    for_each_field(record, [&](const char* name, const auto& value) {
        const auto length = static_cast<uint32_t>(std::char_traits<char>::length(name));
        p.pack_str(length);
        p.pack_str_body(name, length);
        encode(p, value);
    });
}

// An argument list: an array with one element per argument.
template <class... Args>
void encode_all(Packer& p, const Args&... args) {
    p.pack_array(sizeof...(Args));
    (encode(p, args), ...);
}

// ---- decoding ---------------------------------------------------------------

namespace detail {
const char* type_name(msgpack::type::object_type type);
[[noreturn]] void wrong_type(const msgpack::object& o, const char* expected);
int64_t signed_in_range(const msgpack::object& o, int64_t low, int64_t high);
uint64_t unsigned_up_to(const msgpack::object& o, uint64_t high);
const msgpack::object* find_key(const msgpack::object& map, const char* key);
}  // namespace detail

inline void decode(const msgpack::object& o, bool& v) {
    if (o.type != msgpack::type::BOOLEAN) detail::wrong_type(o, "a boolean");
    v = o.via.boolean;
}

template <class T, std::enable_if_t<std::is_floating_point_v<T>, int> = 0>
void decode(const msgpack::object& o, T& v) {
    switch (o.type) {
    case msgpack::type::FLOAT32:
    case msgpack::type::FLOAT64: v = static_cast<T>(o.via.f64); break;
    case msgpack::type::POSITIVE_INTEGER: v = static_cast<T>(o.via.u64); break;
    case msgpack::type::NEGATIVE_INTEGER: v = static_cast<T>(o.via.i64); break;
    default: detail::wrong_type(o, "a number");
    }
}

template <class T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>, int> = 0>
void decode(const msgpack::object& o, T& v) {
    if constexpr (std::is_signed_v<T>) {
        v = static_cast<T>(detail::signed_in_range(o, std::numeric_limits<T>::min(), std::numeric_limits<T>::max()));
    } else {
        v = static_cast<T>(detail::unsigned_up_to(o, std::numeric_limits<T>::max()));
    }
}

template <class T, std::enable_if_t<std::is_enum_v<T>, int> = 0>
void decode(const msgpack::object& o, T& v) {
    std::underlying_type_t<T> raw{};
    decode(o, raw);
    v = static_cast<T>(raw);
}

inline void decode(const msgpack::object& o, std::string& v) {
    if (o.type != msgpack::type::STR) detail::wrong_type(o, "a string");
    v.assign(o.via.str.ptr, o.via.str.size);
}

inline void decode(const msgpack::object& o, std::vector<int8_t>& v) {
    if (o.type != msgpack::type::BIN) detail::wrong_type(o, "binary data");
    const auto* bytes = reinterpret_cast<const int8_t*>(o.via.bin.ptr);
    v.assign(bytes, bytes + o.via.bin.size);
}

template <class T, std::enable_if_t<is_record_v<T>, int> = 0>
void decode(const msgpack::object& o, T& record);

template <class T>
void decode(const msgpack::object& o, std::vector<T>& items) {
    if (o.type != msgpack::type::ARRAY) detail::wrong_type(o, "an array");
    std::vector<T> decoded(o.via.array.size);  // bounded: the frame reader capped the element count
    for (uint32_t i = 0; i < o.via.array.size; ++i) {
        try {
            decode(o.via.array.ptr[i], decoded[i]);
        } catch (DecodeError& e) {
            e.within("[" + std::to_string(i) + "]");
            throw;
        }
    }
    items = std::move(decoded);
}

template <class T, std::enable_if_t<is_record_v<T>, int>>
void decode(const msgpack::object& o, T& record) {
    if (o.type != msgpack::type::MAP) detail::wrong_type(o, "a map of fields");
    for_each_field(record, [&](const char* name, auto& value) {
        const msgpack::object* field = detail::find_key(o, name);
        if (field == nullptr) throw DecodeError(std::string("missing field ") + name);
        try {
            decode(*field, value);
        } catch (DecodeError& e) {
            e.within(name);
            throw;
        }
    });
}

template <class T>
T decode_as(const msgpack::object& o) {
    T value{};
    decode(o, value);
    return value;
}

// An argument list: an array of exactly as many elements as the tuple has.
template <class... Args>
void decode_all(const msgpack::object& o, std::tuple<Args...>& args) {
    if (o.type != msgpack::type::ARRAY) detail::wrong_type(o, "an array of arguments");
    if (o.via.array.size != sizeof...(Args)) {
        throw DecodeError("expected " + std::to_string(sizeof...(Args)) + " arguments, got " +
                          std::to_string(o.via.array.size));
    }
    std::size_t index = 0;
    std::apply(
        [&](auto&... arg) {
            ((
                 [&] {
                     try {
                         decode(o.via.array.ptr[index], arg);
                     } catch (DecodeError& e) {
                         e.within("[" + std::to_string(index) + "]");
                         throw;
                     }
                     ++index;
                 }()),
             ...);
        },
        args);
}

}  // namespace tolv_wire
