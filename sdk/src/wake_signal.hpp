#pragma once
// A descriptor that one thread makes readable to wake another thread out of
// poll(): an eventfd. Signals do not add up; clear() takes them all back.
namespace tolv_interface::net {

class WakeSignal {
public:
    // Throws std::system_error if the kernel has no descriptor to spare.
    WakeSignal();
    ~WakeSignal();
    WakeSignal(const WakeSignal&) = delete;
    WakeSignal& operator=(const WakeSignal&) = delete;

    int fd() const { return fd_; }
    void raise() const;
    void clear() const;

private:
    int fd_;
};

}  // namespace tolv_interface::net
