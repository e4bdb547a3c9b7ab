/*
 * Owns one TCP descriptor and offers sends and receives that never wait, with separate polls for
 * readiness. connect_within() makes the connection in non-blocking mode so that poll can bound it,
 * then returns the socket to blocking mode. After that, each send or receive asks for non-blocking
 * behaviour by its own flag. Interrupted sends and receives are retried here, so callers do not
 * see EINTR from them.
 */
#include "socket.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <climits>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include "tolv_interface/codes.hpp"

namespace tolv_interface::net {

Socket::~Socket() {
    if (fd_ >= 0) ::close(fd_);
}

Socket& Socket::operator=(Socket&& other) noexcept {
    // Without this test a self-assignment would close the descriptor and then keep its number.
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        // The source gives up the descriptor, so that only one destructor closes it.
        other.fd_ = -1;
    }
    return *this;
}

void Socket::shut_down() const {
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

ssize_t Socket::send_now(const tolv_wire::Span* parts, std::size_t count) const {
    iovec pieces[IOV_MAX];
    msghdr message{};
    message.msg_iov = pieces;
    // Pieces beyond IOV_MAX are left out of this call: of 1500 pieces with a limit of 1024, the
    // first 1024 are offered. The result counts bytes, so the caller must go on from there.
    message.msg_iovlen = std::min<std::size_t>(count, IOV_MAX);
    for (std::size_t i = 0; i < message.msg_iovlen; ++i) pieces[i] = {const_cast<char*>(parts[i].data), parts[i].size};
    for (;;) {
        // MSG_NOSIGNAL turns a write to a closed stream into an EPIPE error instead of a SIGPIPE,
        // which by default ends the process.
        const ssize_t sent = ::sendmsg(fd_, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent >= 0) return sent;
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    }
}

ssize_t Socket::receive_now(char* data, std::size_t size) const {
    for (;;) {
        const ssize_t got = ::recv(fd_, data, size, MSG_DONTWAIT);
        if (got >= 0 || errno != EINTR) return got;
    }
}

bool Socket::wait_writable(std::chrono::milliseconds limit) const {
    pollfd p{fd_, POLLOUT, 0};
    // The limit must not be negative, which poll takes as no limit at all.
    const int ready = ::poll(&p, 1, static_cast<int>(limit.count()));
    // An interrupted wait counts as a wake-up: the caller checks its
    // deadline and waits again.
    return ready != 0;
}

bool Socket::has_input() const {
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
}

namespace {

// Fills `storage` from a numeric address; false if `ip` is not one.
bool parse_address(const std::string& ip, int port, sockaddr_storage& storage, socklen_t& length) {
    std::memset(&storage, 0, sizeof storage);
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    if (::inet_pton(AF_INET, ip.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(static_cast<uint16_t>(port));
        length = sizeof(sockaddr_in);
        return true;
    }
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    if (::inet_pton(AF_INET6, ip.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<uint16_t>(port));
        length = sizeof(sockaddr_in6);
        return true;
    }
    return false;
}

bool set_blocking(int fd, bool blocking) {
    const int flags = ::fcntl(fd, F_GETFL, 0);
    if (flags < 0) return false;
    return ::fcntl(fd, F_SETFL, blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK)) == 0;
}

// Waits for a non-blocking connect to finish; true when it succeeded.
bool finish_connect(int fd, std::chrono::milliseconds timeout) {
    // A fixed deadline keeps interruptions from extending the wait: with 500 ms allowed and a
    // signal after 200, the next poll gets 300 at most.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, POLLOUT, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        // A failed connect makes the socket writable too, so only SO_ERROR tells success from
        // refusal.
        int error = 0;
        socklen_t length = sizeof error;
        return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
    }
}

}  // namespace

int connect_within(const std::string& ip, int port, std::chrono::milliseconds timeout, Socket& out) {
    sockaddr_storage address{};
    socklen_t length = 0;
    // The port is checked first, so parse_address() can narrow it to 16 bits without loss.
    if (port < 1 || port > 65535 || !parse_address(ip, port, address, length)) return status::kInvalidArgument;

    // Owned from here on, so every early return below closes the descriptor.
    Socket socket(::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket.valid() || !set_blocking(socket.fd(), false)) return status::kConnectFailed;
    if (::connect(socket.fd(), reinterpret_cast<sockaddr*>(&address), length) != 0) {
        if (errno != EINPROGRESS || !finish_connect(socket.fd(), timeout)) return status::kConnectFailed;
    }
    if (!set_blocking(socket.fd(), true)) return status::kConnectFailed;

    const int on = 1;
    ::setsockopt(socket.fd(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // `out` changes only on success; a descriptor it held before is closed by the assignment.
    out = std::move(socket);
    return status::kOk;
}

}  // namespace tolv_interface::net
