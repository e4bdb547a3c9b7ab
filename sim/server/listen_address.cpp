/*
 * Turns a host into numeric text by listing its addresses and trying a throwaway bind on the IPv4
 * and IPv6 ones in turn, stopping at the first that works. Refusals are collected with their errno
 * text, so that when the list runs out the exception can say what was wrong with each address.
 */
#include "listen_address.hpp"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace tolv_sim {

namespace {

using AddressList = std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)>;

std::string numeric_host(const addrinfo& address) {
    char text[NI_MAXHOST] = {};
    const int status =
        ::getnameinfo(address.ai_addr, address.ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST);
    return status == 0 ? text : "?";
}

// 0 if a socket can be bound to the address (with the port zero that
// getaddrinfo gave it, so that no port is taken), else the errno.
int bind_error(const addrinfo& address) {
    const int probe = ::socket(address.ai_family, address.ai_socktype | SOCK_CLOEXEC, address.ai_protocol);
    if (probe < 0) return errno;
    // errno is saved before close(), which may overwrite it.
    const int error = ::bind(probe, address.ai_addr, address.ai_addrlen) == 0 ? 0 : errno;
    ::close(probe);
    return error;
}

}  // namespace

std::string resolve_listen_address(const std::string& host) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type getaddrinfo would list the same address once per type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int status = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (status != 0) {
        // For EAI_SYSTEM the real cause is in errno, not in the status.
        const std::string reason = status == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(status);
        throw std::runtime_error("cannot resolve the host '" + host + "' given to --host: " + reason);
    }
    // Owns the list, so the return inside the loop and the throw after it both free it.
    const AddressList addresses(found, &::freeaddrinfo);

    std::string refused;
    for (const addrinfo* address = found; address; address = address->ai_next) {
        if (address->ai_family != AF_INET && address->ai_family != AF_INET6) continue;
        const int error = bind_error(*address);
        if (error == 0) return numeric_host(*address);
        refused += (refused.empty() ? "" : ", ") + numeric_host(*address) + " (" + std::strerror(error) + ")";
    }
    throw std::runtime_error("no address of the host '" + host + "' given to --host is on this machine: " +
                             (refused.empty() ? "it has no IPv4 or IPv6 address" : refused));
}

}  // namespace tolv_sim
