#pragma once
// The answers that the server writes itself, shared by the request router
// and the login gate.
#include <string_view>

#include "tolv_wire/decode_error.hpp"
#include "tolv_wire/message.hpp"

namespace tolv_sim {

void write_status(tolv_wire::Buffer& out, uint32_t msgid, int code);

// kOk as the result; a refusal as an error response, like every refusal of
// the server's own.
void write_outcome(tolv_wire::Buffer& out, uint32_t msgid, int code, std::string_view refusal);

// Parameters that do not fit the method.
void write_decode_error(tolv_wire::Buffer& out, uint32_t msgid, const tolv_wire::DecodeError& e);

}  // namespace tolv_sim
