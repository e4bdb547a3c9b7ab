#pragma once
// The address tolv-sim listens on, from the --host option: a numeric IPv4 or
// IPv6 address, or a host name such as localhost.
#include <string>

namespace tolv_sim {

// The numeric form of the first address of `host` (getaddrinfo's order)
// that a socket can be bound to on this machine: `localhost` may list ::1
// first where IPv6 is off, and then gives 127.0.0.1. Throws
// std::runtime_error naming `host` if it cannot be resolved or none of its
// addresses is on this machine.
std::string resolve_listen_address(const std::string& host);

}  // namespace tolv_sim
