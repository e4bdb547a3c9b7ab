#pragma once
// Limits of the wire protocol, the same for both ends. docs/protocol.md
// states them for implementations in other languages.
#include <cstddef>

namespace tolv_wire {

// Largest message, in encoded bytes. A map of 8000 x 8000 cells (64 000 000
// bytes of data) still fits with its header. A peer that sends more gets its
// connection closed; a message larger than this is never sent.
constexpr std::size_t kMaxMessageBytes = 64u * 1024u * 1024u;

// Decoding materialises one 24-byte object per array element and two per map
// entry before the elements arrive, so their number is capped per message:
// about 48 MiB of decoding memory at most, whatever a peer declares.
constexpr std::size_t kMaxElementSlots = 2u * 1024u * 1024u;

// Deepest nesting of arrays and maps; the deepest record needs 7.
constexpr std::size_t kMaxDepth = 32;

}  // namespace tolv_wire
