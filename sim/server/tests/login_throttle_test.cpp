// The wait before a refused login, as failures from one connection and one
// address add up and decay.
#include <gtest/gtest.h>

#include "login_throttle.hpp"

namespace tolv_sim {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using Clock = LoginThrottle::Clock;

const std::string kAttacker = "127.0.0.2";
const std::string kOther = "127.0.0.3";

// With failures one second apart the waits are 0, 1, 2, 4, 4 and 4 s: the first failure is free,
// then the wait doubles from one second until it reaches the bound.
TEST(LoginThrottle, WaitsGrowWithFailuresOfAConnectionUpToTheBound) {
    LoginThrottle throttle;
    const auto start = Clock::now();
    const milliseconds expected[] = {milliseconds(0), milliseconds(1000), milliseconds(2000),
                                     milliseconds(4000), milliseconds(4000), milliseconds(4000)};
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        // One failure a second: far quicker than the decay.
        EXPECT_EQ(throttle.record_failure(1, kAttacker, start + seconds(i)), expected[i]) << "failure " << i + 1;
    }
    // Many more stay at the bound (the doubling does not overflow).
    Clock::duration last{};
    // All hundred failures carry the same time, one second after the last one above, so no decay
    // can hide an overflow in the doubling.
    for (int i = 0; i < 100; ++i) last = throttle.record_failure(1, kAttacker, start + seconds(6));
    EXPECT_EQ(last, LoginThrottle::kMaxDelay);
}

// Each failure comes from a new connection id, so counts kept per connection alone would give zero
// every time. The waits of 0, 1 and 2 s must come from the address.
TEST(LoginThrottle, NewConnectionsFromTheSameAddressAreSlowedLikeOne) {
    LoginThrottle throttle;
    const auto now = Clock::now();
    EXPECT_EQ(throttle.record_failure(1, kAttacker, now), Clock::duration::zero());
    EXPECT_EQ(throttle.record_failure(2, kAttacker, now), milliseconds(1000));
    EXPECT_EQ(throttle.record_failure(3, kAttacker, now), milliseconds(2000));
    // Another address has counts of its own.
    EXPECT_EQ(throttle.record_failure(4, kOther, now), Clock::duration::zero());
}

// Three failures at one instant make the next one the fourth, which waits 4 s. With one forgotten
// it counts as the third and waits 2 s; with all three forgotten it is a first failure again and
// waits nothing.
TEST(LoginThrottle, CountsDecayWithTimeAndASuccessClearsThem) {
    struct Case {
        const char* name;
        Clock::duration quiet;  // after three failures
        bool success_first;
        Clock::duration next_wait;
    };
    const Case cases[] = {
        {"no pause", seconds(0), false, milliseconds(4000)},
        {"one failure forgotten", LoginThrottle::kForgetOneAfter, false, milliseconds(2000)},
        {"all forgotten", 3 * LoginThrottle::kForgetOneAfter, false, Clock::duration::zero()},
        {"a success", seconds(0), true, Clock::duration::zero()},
    };
    for (const auto& c : cases) {
        LoginThrottle throttle;
        const auto start = Clock::now();
        for (int i = 0; i < 3; ++i) throttle.record_failure(1, kAttacker, start);
        // A zero wait afterwards needs both counts cleared, since the address count alone is
        // enough to slow a login.
        if (c.success_first) throttle.record_success(1, kAttacker);
        EXPECT_EQ(throttle.record_failure(1, kAttacker, start + c.quiet), c.next_wait) << c.name;
    }
}

// may_wait() only asks, while begin_wait() takes a place, so the loop fills the address's places
// one by one. The other address must still have room, and a single end_wait() must free a place.
TEST(LoginThrottle, BoundsTheRefusalsThatWaitPerAddress) {
    LoginThrottle throttle;
    for (int i = 0; i < LoginThrottle::kMaxWaitingPerAddress; ++i) {
        ASSERT_TRUE(throttle.may_wait(kAttacker));
        throttle.begin_wait(kAttacker);
    }
    EXPECT_FALSE(throttle.may_wait(kAttacker));
    EXPECT_TRUE(throttle.may_wait(kOther));
    throttle.end_wait(kAttacker);
    EXPECT_TRUE(throttle.may_wait(kAttacker));
}

}  // namespace
}  // namespace tolv_sim
