#pragma once
// The bytes that every connection together may hold of messages it has
// received only in part. Without a cap, peers that each start a huge message
// and never finish it make the simulator hold up to a whole message
// (tolv_wire::kMaxMessageBytes) per connection. A connection may hold
// kFreeBytesPerConnection without drawing on the budget, so ordinary
// requests never wait for it; beyond that it claims from the shared total,
// and a connection that cannot claim stops reading until others release
// (session.hpp bounds that wait). Used on the server's I/O thread only.
#include <cstddef>
#include <cstdint>
#include <map>

#include "tolv_wire/limits.hpp"

namespace tolv_sim {

class ReceiveBudget {
public:
    // Room for two messages of the largest size at once, and a little more.
    static constexpr std::size_t kTotalBytes = 2 * tolv_wire::kMaxMessageBytes + 16u * 1024u * 1024u;
    static constexpr std::size_t kFreeBytesPerConnection = 256u * 1024u;

    // Sets the client's holding to `bytes`; false (and nothing changes) when
    // the part beyond its free allowance does not fit the budget.
    bool claim(uint64_t client, std::size_t bytes);
    // The client holds nothing any more.
    void release(uint64_t client);

    std::size_t claimed() const { return claimed_; }

private:
    std::map<uint64_t, std::size_t> claims_;  // the part beyond the free allowance
    std::size_t claimed_ = 0;
};

}  // namespace tolv_sim
