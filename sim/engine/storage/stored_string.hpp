#pragma once
// Strings in the JSON files of the data directory. The protocol lets any
// bytes travel in a string, but JSON text is UTF-8: a string that is valid
// UTF-8 is stored as a JSON string (so files of valid text read as before),
// any other as {"$bytes": "<Base64 of the raw bytes>"}. Both read back
// byte-exact.
#include <string>

#include <nlohmann/json.hpp>

namespace tolv_sim {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool valid_utf8(const std::string& text);

nlohmann::json string_to_json(const std::string& text);
// False when `json` is neither form.
bool string_from_json(const nlohmann::json& json, std::string& out);

}  // namespace tolv_sim
