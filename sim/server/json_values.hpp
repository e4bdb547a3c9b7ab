#pragma once
// MessagePack values as JSON, for the test-control port, byte for byte:
//   str that is valid UTF-8   <-> JSON string
//   str that is not           <-> {"$bytes": "<base64 of the bytes>"}
//   bin                       <-> {"$bin": "<base64>"}
//   float NaN, +inf, -inf     <-> {"$float": "nan" | "inf" | "-inf"}
//   nil, booleans, integers, other floats, arrays, maps: their JSON counterparts
//   (a map key that is not text is named by its JSON text, an array or a
//   map key by "$msgpack:<base64 of its MessagePack>").
#include <msgpack.hpp>
#include <nlohmann/json.hpp>

#include <string_view>

#include "tolv_wire/codec.hpp"

namespace tolv_sim {

nlohmann::json to_json(const msgpack::object& value);
// A string of any bytes: a JSON string if it is UTF-8, else {"$bytes"}.
nlohmann::json text_to_json(std::string_view bytes);

// Throws std::invalid_argument for a {"$bytes"}/{"$bin"} form whose text is
// not Base64, a {"$float"} form of another text, or arrays and objects
// nested deeper than a response can carry (tolv_wire::kMaxDepth less the
// envelope's level).
void pack_json(tolv_wire::Packer& out, const nlohmann::json& value);

bool is_valid_utf8(const char* bytes, std::size_t size);

}  // namespace tolv_sim
