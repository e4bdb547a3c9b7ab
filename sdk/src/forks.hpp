#pragma once
// Which process a link belongs to. A child made by fork() inherits the
// parent's sockets, but not its sessions: the controller and the parent's
// reactor know the link as the parent's. Whatever the child does to an
// inherited socket beyond closing its own descriptor (a request, a read, a
// shutdown, an epoll change on the shared epoll instance) breaks the
// parent's session. So a link records the generation it was opened in, and
// a link of an earlier generation counts as ended.
#include <cstdint>

namespace tolv_interface::forks {

// 0 in the process that loaded the library, one more in each child made by
// fork() since (counted by a pthread_atfork handler registered at load).
std::uint64_t generation();

}  // namespace tolv_interface::forks
