#pragma once
// The version of the controller protocol this simulator speaks: what
// getAgvDetails reports as communication_version and `tolv-sim --version`
// prints. Raise it when the protocol changes in a way a client can tell.
#include <cstdint>

namespace tolv_sim {

inline constexpr int32_t kControllerProtocolVersion = 1;

}  // namespace tolv_sim
