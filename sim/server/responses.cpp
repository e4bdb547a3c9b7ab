/*
 * Writes status results, refusals and decode errors into a buffer that the caller then sends.
 */
#include "responses.hpp"

#include <string>

#include "tolv_interface/codes.hpp"

namespace tolv_sim {

using namespace tolv_interface;

void write_status(tolv_wire::Buffer& out, uint32_t msgid, int code) {
    tolv_wire::write_response(out, msgid, [code](tolv_wire::Packer& p) { tolv_wire::encode(p, code); });
}

void write_outcome(tolv_wire::Buffer& out, uint32_t msgid, int code, std::string_view refusal) {
    if (code == status::kOk) {
        write_status(out, msgid, code);
    } else {
        tolv_wire::write_error_response(out, msgid, code, refusal);
    }
}

void write_decode_error(tolv_wire::Buffer& out, uint32_t msgid, const tolv_wire::DecodeError& e) {
    const std::string what = e.what();
    // Drops whatever was packed before the error, so the buffer holds one message.
    out.clear();
    // A text that starts with an index is joined directly: "[1]: bad" becomes "params[1]: bad",
    // while "bad" becomes "params: bad".
    tolv_wire::write_error_response(out, msgid, status::kInvalidArgument,
                                    "params" + std::string(what.rfind('[', 0) == 0 ? "" : ": ") + what);
}

}  // namespace tolv_sim
