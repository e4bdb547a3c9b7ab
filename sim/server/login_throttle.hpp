#pragma once
// How long the refusal of a wrong login waits, so that guessing the password
// is slow while a right login is never held up.
//
// Failed logins are counted per connection and per peer address; a refusal
// waits by the larger of the two counts n (this failure included):
//   n = 1      no wait: a mistyped password costs nothing
//   n = 2, 3   kFirstDelay, then twice that
//   n >= 4     kMaxDelay
// A count goes down by one for every kForgetOneAfter without a failure, and
// a successful login clears the counts of its connection and its address.
// At most kMaxWaitingPerAddress refusals of one address wait at a time, so
// that opening many connections does not multiply the rate of guesses: a
// login beyond that is refused without being checked.
//
// Pure bookkeeping, without a clock of its own; used on the server's I/O
// thread only.
#include <chrono>
#include <cstdint>
#include <map>
#include <string>

namespace tolv_sim {

class LoginThrottle {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr std::chrono::milliseconds kFirstDelay{1000};
    // Below the 5 s default request time-out of libtolv_sdk, so that its
    // callers see the refusal rather than a time-out.
    static constexpr std::chrono::milliseconds kMaxDelay{4000};
    static constexpr std::chrono::seconds kForgetOneAfter{10};
    static constexpr int kMaxWaitingPerAddress = 8;
    // Addresses whose counts have decayed to zero are dropped beyond this.
    static constexpr std::size_t kPruneAbove = 1024;

    // Counts a failed login; returns how long its refusal waits.
    Clock::duration record_failure(uint64_t connection, const std::string& address, Clock::time_point now);
    void record_success(uint64_t connection, const std::string& address);
    void forget_connection(uint64_t connection);

    // A refusal of `address` that waits, and its end.
    bool may_wait(const std::string& address) const;
    void begin_wait(const std::string& address);
    void end_wait(const std::string& address);

private:
    struct Failures {
        int count = 0;
        Clock::time_point last;
        int current(Clock::time_point now) const;
    };
    struct AddressState {
        Failures failures;
        int waiting = 0;
    };

    void prune(Clock::time_point now);

    std::map<uint64_t, Failures> connections_;
    std::map<std::string, AddressState> addresses_;
};

}  // namespace tolv_sim
