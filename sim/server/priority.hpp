#pragma once
// Control priority: at most one client holds it. While it is held, the
// commands that change the controller's state are refused for every other
// client. Used on the server's I/O thread only.
#include <cstdint>
#include <optional>

namespace tolv_sim {

class ControlPriority {
public:
    // kOk if the client now holds it (also when it held it already),
    // kPriorityHeld if another client does.
    int take(uint64_t client);
    // kOk if the client no longer holds it, kPriorityHeld if another holds it.
    int release(uint64_t client);
    // The client's session ended: whatever it held is released.
    void forget(uint64_t client);

    bool allows(uint64_t client) const { return !holder_ || *holder_ == client; }
    std::optional<uint64_t> holder() const { return holder_; }

private:
    std::optional<uint64_t> holder_;
};

}  // namespace tolv_sim
