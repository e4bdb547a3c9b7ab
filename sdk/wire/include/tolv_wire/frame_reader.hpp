#pragma once
// Splits a byte stream into MessagePack messages, within the limits of
// wire/limits.hpp. Bytes go into buffer(); next() hands out each complete
// message. A stream that breaks a limit or is not MessagePack throws
// FrameError; the stream cannot be resynchronised, so the connection ends.
#include <msgpack.hpp>

#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace tolv_wire {

class FrameError : public std::runtime_error {
public:
    FrameError(int status, const std::string& what) : std::runtime_error(what), status_(status) {}
    // status::kProtocolError or status::kMessageTooLarge
    int status() const { return status_; }

private:
    int status_;
};

class FrameReader {
public:
    FrameReader();
    ~FrameReader();
    FrameReader(const FrameReader&) = delete;
    FrameReader& operator=(const FrameReader&) = delete;

    // Room for at least `size` more bytes; write into it, then call consumed().
    char* buffer(std::size_t size);
    void consumed(std::size_t size);

    // The next complete message, or nothing until more bytes arrive.
    std::optional<msgpack::object_handle> next();

    // Bytes received and not yet handed out by next(): the message begun so
    // far and whatever follows it.
    std::size_t pending_bytes() const;

private:
    class BoundedUnpacker;
    std::unique_ptr<BoundedUnpacker> unpacker_;
};

}  // namespace tolv_wire
