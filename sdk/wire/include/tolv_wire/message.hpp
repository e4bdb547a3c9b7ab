#pragma once
// MessagePack-RPC envelopes:
//   request       [0, msgid, method, params]
//   response      [1, msgid, error, result]   error nil on success, else [status, text]
//   notification  [2, method, params]
#include <msgpack.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "tolv_wire/codec.hpp"

namespace tolv_wire {

enum MessageKind : uint8_t { kRequest = 0, kResponse = 1, kNotification = 2 };

// Views into a decoded message; valid while its object_handle lives.
struct Request {
    uint32_t msgid;
    std::string_view method;
    const msgpack::object* params;  // an array
};
struct Response {
    uint32_t msgid;
    const msgpack::object* error;   // nil on success
    const msgpack::object* result;
};
struct Notification {
    std::string_view method;
    const msgpack::object* params;  // an array
};
using Message = std::variant<Request, Response, Notification>;

// Throws DecodeError when `o` is not one of the three envelopes.
Message parse_message(const msgpack::object& o);

// The [status, text] of an error response; DecodeError if it has another shape.
struct RemoteError {
    int status;
    std::string text;
};
RemoteError parse_error(const msgpack::object& error);

inline void write_text(Packer& p, std::string_view text) {
    p.pack_str(static_cast<uint32_t>(text.size()));
    p.pack_str_body(text.data(), static_cast<uint32_t>(text.size()));
}

template <class... Args>
void write_request(Buffer& out, uint32_t msgid, std::string_view method, const Args&... args) {
    Packer p(out);
    p.pack_array(4);
    encode(p, static_cast<uint8_t>(kRequest));
    encode(p, msgid);
    write_text(p, method);
    encode_all(p, args...);
}

template <class... Args>
void write_notification(Buffer& out, std::string_view method, const Args&... args) {
    Packer p(out);
    p.pack_array(3);
    encode(p, static_cast<uint8_t>(kNotification));
    write_text(p, method);
    encode_all(p, args...);
}

// A successful response; `write_result` packs the result value.
template <class WriteResult>
void write_response(Buffer& out, uint32_t msgid, WriteResult&& write_result) {
    Packer p(out);
    p.pack_array(4);
    encode(p, static_cast<uint8_t>(kResponse));
    encode(p, msgid);
    p.pack_nil();
    write_result(p);
}

void write_error_response(Buffer& out, uint32_t msgid, int status, std::string_view text);

}  // namespace tolv_wire
