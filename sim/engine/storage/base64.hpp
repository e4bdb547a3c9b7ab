#pragma once
// Base64 text (standard alphabet, padded): the BASE64_PNG maps, the byte
// fields of the records stored as JSON, and byte values in the server's
// JSON views all use it.
#include <optional>
#include <string>

namespace tolv_sim {

std::string encode_base64(const std::string& bytes);
// Strict: standard alphabet, padded to a multiple of four; empty otherwise.
std::optional<std::string> decode_base64(const std::string& text);

}  // namespace tolv_sim
