/*
 * Keeps failure counts by connection and by address and turns the larger into a delay. No timer
 * ages them: current() works out the decay from the time of the last failure when it is asked.
 * Waiting refusals are counted separately per address, and each begin_wait() needs its end_wait().
 */
#include "login_throttle.hpp"

#include <algorithm>

namespace tolv_sim {

namespace {

// The wait for the n-th failure in a row (n >= 1).
LoginThrottle::Clock::duration delay_for(int failures) {
    if (failures <= 1) return LoginThrottle::Clock::duration::zero();
    // Capped before shifting: the count itself has no bound.
    const int doublings = std::min(failures - 2, 8);
    // A fifth failure gives 3 doublings, 1000 ms * 8 = 8000 ms, cut to 4000 ms.
    const auto delay = LoginThrottle::kFirstDelay * (1 << doublings);
    return std::min<LoginThrottle::Clock::duration>(delay, LoginThrottle::kMaxDelay);
}

}  // namespace

int LoginThrottle::Failures::current(Clock::time_point now) const {
    if (count == 0) return 0;
    // Whole periods only: 3 failures, the last 25 s ago, give 2 forgotten and 1 left.
    const auto forgotten = (now - last) / kForgetOneAfter;
    return forgotten >= count ? 0 : count - static_cast<int>(forgotten);
}

LoginThrottle::Clock::duration LoginThrottle::record_failure(uint64_t connection, const std::string& address,
                                                             Clock::time_point now) {
    // Pruned before the references below are taken, since erasing an entry would leave a reference
    // to it dangling.
    if (addresses_.size() > kPruneAbove) prune(now);
    Failures& mine = connections_[connection];
    Failures& shared = addresses_[address].failures;
    mine = Failures{mine.current(now) + 1, now};
    shared = Failures{shared.current(now) + 1, now};
    return delay_for(std::max(mine.count, shared.count));
}

void LoginThrottle::record_success(uint64_t connection, const std::string& address) {
    connections_.erase(connection);
    const auto found = addresses_.find(address);
    // Only the failures are reset; the entry may still count refusals waiting on other
    // connections.
    if (found != addresses_.end()) found->second.failures = Failures{};
}

void LoginThrottle::forget_connection(uint64_t connection) { connections_.erase(connection); }

bool LoginThrottle::may_wait(const std::string& address) const {
    const auto found = addresses_.find(address);
    return found == addresses_.end() || found->second.waiting < kMaxWaitingPerAddress;
}

void LoginThrottle::begin_wait(const std::string& address) { ++addresses_[address].waiting; }

void LoginThrottle::end_wait(const std::string& address) {
    const auto found = addresses_.find(address);
    if (found != addresses_.end() && found->second.waiting > 0) --found->second.waiting;
}

void LoginThrottle::prune(Clock::time_point now) {
    for (auto it = addresses_.begin(); it != addresses_.end();) {
        // An address with a waiting refusal stays, or end_wait() would not find the count to
        // lower.
        const bool idle = it->second.waiting == 0 && it->second.failures.current(now) == 0;
        it = idle ? addresses_.erase(it) : std::next(it);
    }
}

}  // namespace tolv_sim
