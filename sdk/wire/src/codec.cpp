/*
 * Checks decoded MessagePack objects before their values are used, and words the errors for those
 * that do not fit. The integer functions look at the type tag first, because it decides which
 * member of the object's union may be read, and then at the range. A mismatch leaves as a
 * DecodeError that holds only the reason; the path is added by the callers it passes through.
 * find_key() does not throw for an absent key but returns null, which leaves that decision to its
 * caller.
 */
#include "tolv_wire/codec.hpp"

#include <cstring>

namespace tolv_wire::detail {

// The names carry their article because wrong_type() puts them straight into a sentence, such as
// "expected an integer, got a string". The switch has no default, so a compiler can warn about an
// unhandled type; the return after it covers values outside the enumeration.
const char* type_name(msgpack::type::object_type type) {
    switch (type) {
    case msgpack::type::NIL: return "nil";
    case msgpack::type::BOOLEAN: return "a boolean";
    case msgpack::type::POSITIVE_INTEGER:
    case msgpack::type::NEGATIVE_INTEGER: return "an integer";
    case msgpack::type::FLOAT32:
    case msgpack::type::FLOAT64: return "a float";
    case msgpack::type::STR: return "a string";
    case msgpack::type::BIN: return "binary data";
    case msgpack::type::ARRAY: return "an array";
    case msgpack::type::MAP: return "a map";
    case msgpack::type::EXT: return "an extension";
    }
    return "an unknown type";
}

// Never returns. The integer functions below rely on that: after this call they go on without a
// return of their own.
void wrong_type(const msgpack::object& o, const char* expected) {
    throw DecodeError(std::string("expected ") + expected + ", got " + type_name(o.type));
}

// Expects low <= 0 <= high, since a non-negative value is compared with high only and a negative
// one with low only. For the range [-128, 127], 200 fails against high, -5 passes against low, and
// a float is reported as a wrong type.
int64_t signed_in_range(const msgpack::object& o, int64_t low, int64_t high) {
    bool fits = false;
    int64_t value = 0;
    if (o.type == msgpack::type::POSITIVE_INTEGER) {
        // Compared as unsigned, because a value above the int64_t maximum would turn negative if
        // it were converted first and could then pass as small. The converted value below is
        // returned only when this test held.
        fits = o.via.u64 <= static_cast<uint64_t>(high);
        value = static_cast<int64_t>(o.via.u64);
    } else if (o.type == msgpack::type::NEGATIVE_INTEGER) {
        fits = o.via.i64 >= low;
        value = o.via.i64;
    } else {
        wrong_type(o, "an integer");
    }
    if (!fits) {
        throw DecodeError("integer out of range [" + std::to_string(low) + ", " + std::to_string(high) + "]");
    }
    return value;
}

// A negative integer has the right type but the wrong range, so it gets the range message: -1 with
// a high of 255 gives "integer out of range [0, 255]". Only objects that are no integer at all
// reach the type error, which also keeps u64 from being read out of another union member.
uint64_t unsigned_up_to(const msgpack::object& o, uint64_t high) {
    if (o.type == msgpack::type::NEGATIVE_INTEGER || (o.type == msgpack::type::POSITIVE_INTEGER && o.via.u64 > high)) {
        throw DecodeError("integer out of range [0, " + std::to_string(high) + "]");
    }
    if (o.type != msgpack::type::POSITIVE_INTEGER) wrong_type(o, "an integer");
    return o.via.u64;
}

// The caller must have checked that the object is a map, because via.map is read without looking
// at the type. The search is linear and the first match wins if a key occurs twice; keys that are
// not strings are passed over. The result points into the map and lives no longer than the message
// does.
const msgpack::object* find_key(const msgpack::object& map, const char* key) {
    const std::size_t length = std::strlen(key);
    for (uint32_t i = 0; i < map.via.map.size; ++i) {
        const msgpack::object& k = map.via.map.ptr[i].key;
        // Keys in a message carry a length and no terminating zero, so strcmp would not do.
        // Comparing the lengths first keeps memcmp within the key and stops "id" from matching
        // "idx".
        if (k.type == msgpack::type::STR && k.via.str.size == length && std::memcmp(k.via.str.ptr, key, length) == 0) {
            return &map.via.map.ptr[i].val;
        }
    }
    return nullptr;
}

}  // namespace tolv_wire::detail
