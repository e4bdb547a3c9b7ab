/*
 * Turns a decoded MessagePack object into a typed Request, Response or Notification, and reads or
 * writes the error that a response carries. parse_message checks the element count first, because
 * element() indexes without a bounds check, and then lets the type in element 0 decide how the
 * rest is laid out. The parameter, error and result pointers it returns point into the given
 * object, so that object must outlive their use.
 */
#include "tolv_wire/message.hpp"

namespace tolv_wire {

namespace {

const msgpack::object& element(const msgpack::object& array, uint32_t index) { return array.via.array.ptr[index]; }

std::string_view method_name(const msgpack::object& o) {
    if (o.type != msgpack::type::STR) throw DecodeError("the method name is not a string");
    return {o.via.str.ptr, o.via.str.size};
}

const msgpack::object* params_array(const msgpack::object& o) {
    if (o.type != msgpack::type::ARRAY) throw DecodeError("the parameters are not an array");
    return &o;
}

}  // namespace

Message parse_message(const msgpack::object& o) {
    if (o.type != msgpack::type::ARRAY || o.via.array.size < 3) {
        throw DecodeError("a message is an array of 3 or 4 elements");
    }
    const uint32_t size = o.via.array.size;
    switch (decode_as<uint8_t>(element(o, 0))) {
    case kRequest:
        // The outer check lets 3 or 4 elements through, so a kRequest with 3 is stopped here,
        // before index 3 is read.
        if (size != 4) throw DecodeError("a request has 4 elements");
        return Request{decode_as<uint32_t>(element(o, 1)), method_name(element(o, 2)), params_array(element(o, 3))};
    case kResponse:
        if (size != 4) throw DecodeError("a response has 4 elements");
        return Response{decode_as<uint32_t>(element(o, 1)), &element(o, 2), &element(o, 3)};
    case kNotification:
        if (size != 3) throw DecodeError("a notification has 3 elements");
        return Notification{method_name(element(o, 1)), params_array(element(o, 2))};
    default:
        throw DecodeError("unknown message type");
    }
}

RemoteError parse_error(const msgpack::object& error) {
    if (error.type != msgpack::type::ARRAY || error.via.array.size != 2) {
        throw DecodeError("an error is an array [status, text]");
    }
    RemoteError parsed{};
    decode(element(error, 0), parsed.status);
    decode(element(error, 1), parsed.text);
    return parsed;
}

void write_error_response(Buffer& out, uint32_t msgid, int status, std::string_view text) {
    Packer p(out);
    // The header promises four values, the third a nested pair; one write too few or too many
    // would make the reader misparse what follows.
    p.pack_array(4);
    encode(p, static_cast<uint8_t>(kResponse));
    encode(p, msgid);
    p.pack_array(2);
    encode(p, status);
    write_text(p, text);
    p.pack_nil();
}

}  // namespace tolv_wire
