/*
 * Builds an encoded message from bytes it holds itself and from large bodies that stay in memory
 * elsewhere. Small writes end up in bytes_, while referred_ records each outside body with the
 * offset in bytes_ at which it belongs. spans() merges the two back into message order for
 * sending, and data() serves only messages without outside bodies. clear() empties all of this so
 * that the buffer can take the next message.
 */
#include "tolv_wire/buffer.hpp"

#include <stdexcept>

namespace tolv_wire {

namespace {
// A buffer keeps this much of its capacity across clear(); a huge message's
// memory goes back at once.
constexpr std::size_t kRetainedBytes = 64 * 1024;
}  // namespace

// Copies the body unless referring is enabled, by refers_ or by an open owner scope, and the body
// has at least kMinReferredBytes. A referred body is kept as pointer and size only, so its memory
// has to stay alive and unchanged until the message's spans have been used.
void Buffer::write_body(const char* data, std::size_t size) {
    if ((!refers_ && owner_scopes_ == 0) || size < kMinReferredBytes) {
        write(data, size);
        return;
    }
    // The offset is the number of copied bytes so far, and a referred body does not increase it.
    // Two bodies written back to back therefore share one offset, and their order in referred_ is
    // what keeps them apart.
    referred_.push_back({bytes_.size(), {data, size}});
    referred_bytes_ += size;
}

// bytes_ alone would lack the referred bodies, so a message that has any is refused with an
// exception instead of being handed out with gaps.
const char* Buffer::data() const {
    if (!contiguous()) throw std::logic_error("tolv_wire::Buffer::data: the message refers to bodies; send its spans()");
    return bytes_.data();
}

// The cast to a const reference selects the const overload and its check; without it this function
// would call itself forever. Casting const away again is allowed because the buffer is not const
// here.
char* Buffer::data() { return const_cast<char*>(static_cast<const Buffer&>(*this).data()); }

// Alternates stretches of bytes_ with the referred bodies. With 30 copied bytes and bodies A and B
// both at offset 10, the result is bytes 0 to 9, A, B, then bytes 10 to 29. The spans point into
// bytes_, so a later write or clear() can invalidate them.
std::vector<Span> Buffer::spans() const {
    std::vector<Span> spans;
    // Upper bound: each body has at most one stretch of copied bytes before it, and one more may
    // follow the last.
    spans.reserve(2 * referred_.size() + 1);
    std::size_t at = 0;
    for (const Referred& r : referred_) {
        // Skips the empty stretch before a body that starts the message or directly follows
        // another body.
        if (r.offset > at) spans.push_back({bytes_.data() + at, r.offset - at});
        spans.push_back(r.body);
        at = r.offset;
    }
    // Whatever was copied after the last body, or the whole message if there is none. An empty
    // buffer gives no spans at all.
    if (bytes_.size() > at) spans.push_back({bytes_.data() + at, bytes_.size() - at});
    return spans;
}

void Buffer::clear() {
    bytes_.clear();
    // Runs after bytes_.clear(), so the shrink is asked for at size zero and can release the whole
    // block; before it, the old message's size would have been kept.
    if (bytes_.capacity() > kRetainedBytes) bytes_.shrink_to_fit();
    referred_.clear();
    referred_bytes_ = 0;
    owners_.clear();
}

}  // namespace tolv_wire
