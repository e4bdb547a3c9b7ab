#pragma once
// Large binaries (map cells) that the frame reader received straight into
// vectors of their own, and their adoption by decoding.
//
// While an AdoptBinaries scope is open on a thread, decoding such a binary
// into a std::vector<int8_t> takes the received vector over instead of
// copying its bytes. The message's object then points into the decoded
// value: decode a message once in such a scope and do not read it again.
// Without a scope, decoding copies as usual.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace tolv_wire {

class AdoptBinaries {
public:
    AdoptBinaries();
    ~AdoptBinaries();
    AdoptBinaries(const AdoptBinaries&) = delete;
    AdoptBinaries& operator=(const AdoptBinaries&) = delete;

private:
    bool outer_;  // the scope that was open before, if any
};

// The binaries of one message, in the order they appear in it; owned by the
// message's zone. Each stays adoptable until adopted or destroyed.
class ReceivedBinaries {
public:
    struct Entry {
        uint32_t ordinal;  // among the message's binaries
        std::unique_ptr<std::vector<int8_t>> cells;
    };

    ReceivedBinaries() = default;
    ~ReceivedBinaries();
    ReceivedBinaries(const ReceivedBinaries&) = delete;
    ReceivedBinaries& operator=(const ReceivedBinaries&) = delete;

    // An empty vector with room for `size` bytes, to receive the binary
    // number `ordinal` into; it grows as they arrive, without reallocating.
    std::vector<int8_t>& add(uint32_t ordinal, std::size_t size);
    const std::vector<Entry>& entries() const { return entries_; }
    bool empty() const { return entries_.empty(); }

private:
    std::vector<Entry> entries_;
};

namespace detail {
// Moves the received binary whose bytes are at `data` into `out`, when a
// scope is open on this thread; false (and `out` untouched) otherwise.
bool adopt_binary(const char* data, std::size_t size, std::vector<int8_t>& out);
}  // namespace detail

}  // namespace tolv_wire
