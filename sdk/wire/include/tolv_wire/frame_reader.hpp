#pragma once
// Splits a byte stream into MessagePack messages, within the limits of
// wire/limits.hpp. Bytes go into buffer(); next() hands out each complete
// message. A stream that breaks a limit or is not MessagePack throws
// FrameError; the stream cannot be resynchronised, so the connection ends.
//
// The reader walks the headers as the bytes arrive, so it knows the length
// of every string and binary before its body does: the receive buffer grows
// to exactly what a message needs (and shrinks back after a huge one), and a
// large binary (map cells) is received straight into a vector of its own
// size, which decoding then adopts (tolv_wire/adopted_binaries.hpp) instead
// of copying.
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

    // Room for at least `size` more bytes; write into it, then call
    // consumed().
    char* buffer(std::size_t size);
    // The room behind the last buffer(): at least what was asked, and up to
    // a mebibyte of a large binary while its body arrives, so that a reader
    // can take it in few calls.
    std::size_t room() const;
    void consumed(std::size_t size);

    // The next complete message, or nothing until more bytes arrive.
    std::optional<msgpack::object_handle> next();

    // Bytes received and not yet handed out by next(): the message begun so
    // far and whatever follows it.
    std::size_t pending_bytes() const;

private:
    class Scanner;
    std::unique_ptr<Scanner> scanner_;
};

}  // namespace tolv_wire
