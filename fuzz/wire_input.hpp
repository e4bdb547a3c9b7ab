#pragma once
// Bytes read as one end of a connection reads them, for the targets that
// take a stream: framed by FrameReader in chunks, each message parsed as an
// envelope. A broken stream ends the input, as it ends the connection.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <optional>

#include "tolv_wire/frame_reader.hpp"
#include "tolv_wire/message.hpp"

namespace tolv_fuzz {

// Calls handle(message) for every complete message of `bytes`, fed to the
// reader `chunk` bytes at a time.
template <class Handle>
void for_each_message(const char* bytes, std::size_t size, std::size_t chunk, Handle handle) {
    tolv_wire::FrameReader reader;
    try {
        for (std::size_t offset = 0; offset < size; offset += chunk) {
            const std::size_t length = std::min(chunk, size - offset);
            std::memcpy(reader.buffer(length), bytes + offset, length);
            reader.consumed(length);
            while (auto message = reader.next()) handle(message->get());
        }
    } catch (const tolv_wire::FrameError&) {
    }
}

// The envelope, or nothing for a message that is not one (a DecodeError,
// which a peer answers or drops).
inline std::optional<tolv_wire::Message> envelope_of(const msgpack::object& message) {
    try {
        return tolv_wire::parse_message(message);
    } catch (const tolv_wire::DecodeError&) {
        return std::nullopt;
    }
}

}  // namespace tolv_fuzz
