/*
 * Keeps claimed_ equal to the sum of claims_, in which a client within its free allowance has no
 * entry.
 */
#include "receive_budget.hpp"

namespace tolv_sim {

bool ReceiveBudget::claim(uint64_t client, std::size_t bytes) {
    const std::size_t wanted = bytes > kFreeBytesPerConnection ? bytes - kFreeBytesPerConnection : 0;
    const auto found = claims_.find(client);
    const std::size_t held = found == claims_.end() ? 0 : found->second;
    // Compared by subtraction, so nothing wraps below zero; a shrinking claim skips the test and
    // succeeds even with the budget full.
    if (wanted > held && wanted - held > kTotalBytes - claimed_) return false;
    claimed_ = claimed_ - held + wanted;
    if (wanted == 0) {
        if (found != claims_.end()) claims_.erase(found);
    } else {
        claims_[client] = wanted;
    }
    return true;
}

void ReceiveBudget::release(uint64_t client) {
    const auto found = claims_.find(client);
    if (found == claims_.end()) return;
    claimed_ -= found->second;
    claims_.erase(found);
}

}  // namespace tolv_sim
