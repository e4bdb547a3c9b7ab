#pragma once
// An encoded message on its way out. msgpack::packer writes into it through
// write(), which copies. Large binary bodies (map cells) may instead stay
// where they are: a buffer that refers to large bodies records a pointer to
// them, and the message goes out as a list of spans (writev/sendmsg or an
// asio buffer sequence) without the cells ever being copied into it.
//
// Referring is only safe while the referred memory lives: either the caller
// keeps the encoded values alive until the buffer is sent (the client's
// requests, sent within the call), or the buffer itself keeps their owner
// (keep_alive(), used by encoding a shared_ptr<const T>).
#include <cstddef>
#include <memory>
#include <vector>

namespace tolv_wire {

// A piece of an encoded message, in order.
struct Span {
    const char* data;
    std::size_t size;
};

class Buffer {
public:
    // Bodies from this size on are referred to instead of copied, when the
    // buffer refers: below it a copy costs less than another span.
    static constexpr std::size_t kMinReferredBytes = 16 * 1024;

    Buffer() = default;
    explicit Buffer(std::size_t capacity) { bytes_.reserve(capacity); }

    // msgpack::packer's stream: appends a copy.
    void write(const char* data, std::size_t size) { bytes_.insert(bytes_.end(), data, data + size); }

    // Appends a binary body: referred to when this buffer refers to large
    // bodies and it is at least kMinReferredBytes, else copied.
    void write_body(const char* data, std::size_t size);

    // From now on large bodies are referred to; see above for when that is safe.
    void refer_to_large_bodies() { refers_ = true; }
    // Keeps `owner` alive as long as this buffer, and lets the bodies encoded
    // until the returned guard ends be referred to.
    class OwnerScope;
    OwnerScope keep_alive(std::shared_ptr<const void> owner);

    // The whole message's size, referred bodies included.
    std::size_t size() const { return bytes_.size() + referred_bytes_; }
    // True when every byte is in the buffer itself, so data() is the message.
    bool contiguous() const { return referred_.empty(); }
    // The message's bytes; only for a contiguous() buffer (std::logic_error
    // otherwise: use spans()).
    const char* data() const;
    char* data();
    // The message in order: the buffer's own bytes around the referred bodies.
    std::vector<Span> spans() const;

    // Empties the buffer for the next message, dropping kept owners.
    void clear();

private:
    struct Referred {
        std::size_t offset;  // where in bytes_ the body goes
        Span body;
    };

    std::vector<char> bytes_;
    std::vector<Referred> referred_;
    std::size_t referred_bytes_ = 0;
    std::vector<std::shared_ptr<const void>> owners_;
    bool refers_ = false;
    int owner_scopes_ = 0;  // open OwnerScopes
};

class Buffer::OwnerScope {
public:
    explicit OwnerScope(Buffer& buffer) : buffer_(buffer) { ++buffer_.owner_scopes_; }
    ~OwnerScope() { --buffer_.owner_scopes_; }
    OwnerScope(const OwnerScope&) = delete;
    OwnerScope& operator=(const OwnerScope&) = delete;

private:
    Buffer& buffer_;
};

inline Buffer::OwnerScope Buffer::keep_alive(std::shared_ptr<const void> owner) {
    owners_.push_back(std::move(owner));
    return OwnerScope(*this);
}

}  // namespace tolv_wire
