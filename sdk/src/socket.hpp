#pragma once
// The TCP socket of one controller link, on plain POSIX sockets.
#include <chrono>
#include <cstddef>
#include <string>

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

    // Sends everything or fails; false means the stream may hold a partial
    // message and must not be used any more.
    bool send_all(const char* data, std::size_t size) const;
    // The same for a message in pieces, in one gathering write per round
    // (sendmsg), so that large bodies go out from where they are.
    bool send_all(const tolv_wire::Span* parts, std::size_t count) const;

private:
    int fd_ = -1;
};

// Connects to a numeric IPv4 or IPv6 address within `timeout`. Returns a
// status code of codes.hpp: kOk, kInvalidArgument (not an address or port)
// or kConnectFailed. Host names are refused: resolving them could take
// unbounded time.
int connect_within(const std::string& ip, int port, std::chrono::milliseconds timeout,
                   std::chrono::milliseconds send_timeout, Socket& out);

}  // namespace tolv_interface::net
