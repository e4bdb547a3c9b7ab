#pragma once
// The TCP socket of one controller link, on plain POSIX sockets.
#include <chrono>
#include <cstddef>
#include <string>
#include <sys/types.h>

#include "tolv_wire/buffer.hpp"

namespace tolv_interface::net {

class Socket {
public:
    Socket() = default;
    explicit Socket(int fd) : fd_(fd) {}
    ~Socket();
    Socket(Socket&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Socket& operator=(Socket&& other) noexcept;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    int fd() const { return fd_; }
    bool valid() const { return fd_ >= 0; }

    // Ends both directions: a thread blocked in poll() or recv() on this
    // socket wakes up and sees the end of the stream. The descriptor stays
    // open (and cannot be reused) until destruction.
    void shut_down() const;

    // Sends what the socket takes at once of a message in pieces, without
    // waiting, in one gathering write (sendmsg), so that large bodies go out
    // from where they are: the number of bytes sent, 0 when it has no room
    // now, -1 when the stream has failed (errno tells why).
    ssize_t send_now(const tolv_wire::Span* parts, std::size_t count) const;
    // Receives what has arrived, without waiting: the number of bytes, 0 at
    // the end of the stream, -1 with errno EAGAIN when nothing is there, -1
    // with another errno when the stream has failed.
    ssize_t receive_now(char* data, std::size_t size) const;
    // Waits until the socket has room to send or `limit` passes; true when
    // it has room (also when the stream has failed: the next send says so).
    bool wait_writable(std::chrono::milliseconds limit) const;
    // True when received bytes (or the end of the stream) wait to be read.
    bool has_input() const;

private:
    int fd_ = -1;
};

// Connects to a numeric IPv4 or IPv6 address within `timeout`. Returns a
// status code of codes.hpp: kOk, kInvalidArgument (not an address or port)
// or kConnectFailed. Host names are refused: resolving them could take
// unbounded time.
int connect_within(const std::string& ip, int port, std::chrono::milliseconds timeout, Socket& out);

}  // namespace tolv_interface::net
