#include "tolv_wire/frame_reader.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "tolv_interface/codes.hpp"
#include "tolv_wire/limits.hpp"
#include "tolv_wire/received_binaries.hpp"

namespace tolv_wire {

namespace {

using tolv_interface::status::kMessageTooLarge;
using tolv_interface::status::kProtocolError;

// The receive buffer starts at, and after a huge message shrinks back to,
// this size; up to kRetainedStageBytes it is kept for the next messages.
constexpr std::size_t kInitialStageBytes = 64 * 1024;
constexpr std::size_t kRetainedStageBytes = 1024 * 1024;
// Room beyond a declared body, so that a reader asking for its usual chunk
// at the body's end needs no further growth.
constexpr std::size_t kReadRoomBytes = 64 * 1024;
// Binaries from this size on get a vector of their own (see the header).
constexpr std::size_t kMinOwnBinaryBytes = 64 * 1024;
// Such a binary's vector grows by this much at a time as its body arrives,
// so that memory is taken as bytes come, not when a header declares them.
constexpr std::size_t kBodyStepBytes = 1024 * 1024;
// What stays of such a binary in the receive buffer: an empty bin8.
constexpr unsigned char kEmptyBinary[] = {0xc4, 0x00};

// One MessagePack header: its size, the body that follows it, or the
// elements (map keys and values counted apart) of a container.
struct Header {
    enum Kind { kScalar, kString, kBinary, kContainer };
    Kind kind;
    std::size_t size;
    uint64_t body = 0;
    uint64_t elements = 0;
};

uint64_t big_endian(const unsigned char* p, std::size_t bytes) {
    uint64_t value = 0;
    for (std::size_t i = 0; i < bytes; ++i) value = (value << 8) | p[i];
    return value;
}

// The header at `p`, of which `available` bytes have arrived; nothing while
// it is incomplete. Throws FrameError for what this protocol never sends.
std::optional<Header> read_header(const unsigned char* p, std::size_t available) {
    const unsigned char b = p[0];
    // Kind, header bytes, and where its length field is (bytes of it).
    auto sized = [&](Header::Kind kind, std::size_t length_bytes, uint64_t multiplier) -> std::optional<Header> {
        if (available < 1 + length_bytes) return std::nullopt;
        const uint64_t length = big_endian(p + 1, length_bytes);
        Header h{kind, 1 + length_bytes};
        (kind == Header::kContainer ? h.elements : h.body) = length * multiplier;
        return h;
    };
    auto fixed = [&](std::size_t size) -> std::optional<Header> {
        if (available < size) return std::nullopt;
        return Header{Header::kScalar, size};
    };
    if (b <= 0x7f || b >= 0xe0 || b == 0xc0 || b == 0xc2 || b == 0xc3) return Header{Header::kScalar, 1};
    if (b <= 0x8f) return Header{Header::kContainer, 1, 0, 2u * (b & 0x0fu)};
    if (b <= 0x9f) return Header{Header::kContainer, 1, 0, b & 0x0fu};
    if (b <= 0xbf) return Header{Header::kString, 1, b & 0x1fu};
    switch (b) {
    case 0xc4: return sized(Header::kBinary, 1, 1);
    case 0xc5: return sized(Header::kBinary, 2, 1);
    case 0xc6: return sized(Header::kBinary, 4, 1);
    case 0xca: return fixed(5);
    case 0xcb: return fixed(9);
    case 0xcc: case 0xd0: return fixed(2);
    case 0xcd: case 0xd1: return fixed(3);
    case 0xce: case 0xd2: return fixed(5);
    case 0xcf: case 0xd3: return fixed(9);
    case 0xd9: return sized(Header::kString, 1, 1);
    case 0xda: return sized(Header::kString, 2, 1);
    case 0xdb: return sized(Header::kString, 4, 1);
    case 0xdc: return sized(Header::kContainer, 2, 1);
    case 0xdd: return sized(Header::kContainer, 4, 1);
    case 0xde: return sized(Header::kContainer, 2, 2);
    case 0xdf: return sized(Header::kContainer, 4, 2);
    case 0xc1: throw FrameError(kProtocolError, "not MessagePack: parse error");
    default: throw FrameError(kMessageTooLarge, "message too large: ext size overflow");  // ext: none allowed
    }
}

// msgpack-cxx's object builder, told which binaries were received apart:
// their objects point at those vectors (owned by the message's zone).
// Everything else is copied into the zone, so that the receive buffer can
// take the next message at once.
class ObjectBuilder : public msgpack::v2::detail::create_object_visitor {
public:
    ObjectBuilder(msgpack::zone& zone, const ReceivedBinaries* binaries)
        : create_object_visitor(&refer_to_received, this,
                                msgpack::unpack_limit(kMaxElementSlots, kMaxElementSlots, kMaxMessageBytes,
                                                      kMaxMessageBytes, 0, kMaxDepth)),
          binaries_(binaries) {
        set_zone(zone);
    }

    // The parser calls this through the helper's visitor(), statically, so it
    // takes the place of the library's.
    bool visit_bin(const char* data, uint32_t size) {
        const uint32_t ordinal = ordinal_++;
        if (binaries_ != nullptr && next_ < binaries_->entries().size() &&
            binaries_->entries()[next_].ordinal == ordinal) {
            const std::vector<int8_t>& cells = *binaries_->entries()[next_++].cells;
            referring_ = true;
            const bool ok = create_object_visitor::visit_bin(reinterpret_cast<const char*>(cells.data()),
                                                              static_cast<uint32_t>(cells.size()));
            referring_ = false;
            return ok;
        }
        return create_object_visitor::visit_bin(data, size);
    }

private:
    static bool refer_to_received(msgpack::type::object_type, std::size_t, void* self) {
        return static_cast<ObjectBuilder*>(self)->referring_;
    }

    const ReceivedBinaries* binaries_;
    std::size_t next_ = 0;
    uint32_t ordinal_ = 0;
    bool referring_ = false;
};

}  // namespace

// The receive buffer and the walk over the current message's headers.
class FrameReader::Scanner {
public:
    char* buffer(std::size_t size) {
        if (filling_ != nullptr && body_size_ - filled_body_ >= size) {
            into_body_ = true;
            const std::size_t step = std::min(body_size_ - filled_body_, std::max(size, kBodyStepBytes));
            if (filling_->size() < filled_body_ + step) filling_->resize(filled_body_ + step);
            room_ = filling_->size() - filled_body_;
            return reinterpret_cast<char*>(filling_->data()) + filled_body_;
        }
        into_body_ = false;
        reserve(filled_ + size, /*exact=*/false);
        room_ = capacity_ - filled_;
        return stage_.get() + filled_;
    }

    std::size_t room() const { return room_; }

    std::size_t pending_bytes() const { return filled_ + apart_held_ + (filling_ ? filling_->size() : 0); }

    void consumed(std::size_t size) {
        (into_body_ ? filled_body_ : filled_) += size;
        into_body_ = false;
    }

    std::optional<msgpack::object_handle> next() {
        scan();
        if (!complete_) return std::nullopt;
        return take_message();
    }

private:
    // Walks every header that has arrived, up to the end of the message.
    void scan() {
        while (!complete_) {
            if (filling_ != nullptr) {
                if (!fill_body()) return;
                continue;
            }
            if (scanned_ == filled_) return;
            const auto header = read_header(reinterpret_cast<const unsigned char*>(stage_.get()) + scanned_,
                                            filled_ - scanned_);
            if (!header) return;
            if (message_bytes() + header->size + header->body > kMaxMessageBytes) {
                throw FrameError(kMessageTooLarge, "message larger than the limit");
            }
            switch (header->kind) {
            case Header::kScalar:
                scanned_ += header->size;
                value_done();
                break;
            case Header::kBinary:
                if (header->body >= kMinOwnBinaryBytes) {
                    receive_apart(header->size, header->body);
                    break;
                }
                [[fallthrough]];
            case Header::kString: {
                const std::size_t end = scanned_ + header->size + header->body;
                if (filled_ < end) {
                    reserve(end + kReadRoomBytes, /*exact=*/true);
                    return;
                }
                scanned_ = end;
                if (header->kind == Header::kBinary) ++binaries_seen_;
                value_done();
                break;
            }
            case Header::kContainer:
                open_container(*header);
                break;
            }
        }
    }

    void open_container(const Header& header) {
        if (open_.size() >= kMaxDepth) throw FrameError(kMessageTooLarge, "message too large: depth size overflow");
        slots_ += header.elements;
        if (slots_ > kMaxElementSlots) throw FrameError(kMessageTooLarge, "message declares too many elements");
        scanned_ += header.size;
        if (header.elements == 0) {
            value_done();
        } else {
            open_.push_back(header.elements);
        }
    }

    // A value ended: so may the containers around it, and the message.
    void value_done() {
        while (!open_.empty()) {
            if (--open_.back() > 0) return;
            open_.pop_back();
        }
        complete_ = true;
    }

    // The binary whose header is at scanned_ goes into a vector of its own;
    // an empty binary stands in for it in the receive buffer.
    void receive_apart(std::size_t header_size, uint64_t body) {
        if (!binaries_) binaries_ = std::make_unique<ReceivedBinaries>();
        filling_ = &binaries_->add(binaries_seen_++, static_cast<std::size_t>(body));
        body_size_ = static_cast<std::size_t>(body);
        filled_body_ = 0;
        apart_bytes_ += header_size + body - sizeof kEmptyBinary;
        std::memcpy(stage_.get() + scanned_, kEmptyBinary, sizeof kEmptyBinary);
        const std::size_t after = scanned_ + header_size;
        std::memmove(stage_.get() + scanned_ + sizeof kEmptyBinary, stage_.get() + after, filled_ - after);
        filled_ -= header_size - sizeof kEmptyBinary;
        scanned_ += sizeof kEmptyBinary;
    }

    // Moves body bytes that landed in the receive buffer into the binary's
    // vector; true once the body is complete.
    bool fill_body() {
        const std::size_t wanted = body_size_ - filled_body_;
        const std::size_t moved = std::min(wanted, filled_ - scanned_);
        if (filling_->size() < filled_body_ + moved) filling_->resize(filled_body_ + moved);
        std::memcpy(filling_->data() + filled_body_, stage_.get() + scanned_, moved);
        std::memmove(stage_.get() + scanned_, stage_.get() + scanned_ + moved, filled_ - scanned_ - moved);
        filled_ -= moved;
        filled_body_ += moved;
        if (filled_body_ < body_size_) return false;
        apart_held_ += body_size_;
        filling_ = nullptr;
        value_done();
        return true;
    }

    msgpack::object_handle take_message() {
        auto zone = std::make_unique<msgpack::zone>();
        ObjectBuilder builder(*zone, binaries_.get());
        std::size_t offset = 0;
        bool parsed = false;
        try {
            parsed = msgpack::v2::parse(stage_.get(), scanned_, offset, builder);
        } catch (const msgpack::size_overflow& e) {
            throw FrameError(kMessageTooLarge, std::string("message too large: ") + e.what());
        } catch (const msgpack::unpack_error& e) {
            throw FrameError(kProtocolError, std::string("not MessagePack: ") + e.what());
        }
        if (!parsed || offset != scanned_) throw FrameError(kProtocolError, "not MessagePack: message ends early");
        if (binaries_) zone->push_finalizer(std::move(binaries_));
        msgpack::object_handle message(builder.data(), std::move(zone));
        start_next_message();
        return message;
    }

    // Drops the finished message's bytes, keeping what arrived after it.
    void start_next_message() {
        filled_ -= scanned_;
        if (capacity_ > kRetainedStageBytes && filled_ <= kInitialStageBytes) {
            auto smaller = std::make_unique<char[]>(kInitialStageBytes);
            std::memcpy(smaller.get(), stage_.get() + scanned_, filled_);
            stage_ = std::move(smaller);
            capacity_ = kInitialStageBytes;
        } else {
            std::memmove(stage_.get(), stage_.get() + scanned_, filled_);
        }
        scanned_ = 0;
        open_.clear();
        slots_ = 0;
        apart_bytes_ = 0;
        apart_held_ = 0;
        binaries_seen_ = 0;
        complete_ = false;
    }

    // Capacity for `total` bytes: exactly that for a declared length,
    // otherwise with room to grow.
    void reserve(std::size_t total, bool exact) {
        if (total <= capacity_) return;
        const std::size_t capacity = std::max(kInitialStageBytes, exact ? total : std::max(total, 2 * capacity_));
        std::unique_ptr<char[]> larger(new char[capacity]);  // uninitialised: bytes arrive into it
        if (filled_ > 0) std::memcpy(larger.get(), stage_.get(), filled_);
        stage_ = std::move(larger);
        capacity_ = capacity;
    }

    // The current message's size on the wire so far.
    std::size_t message_bytes() const { return scanned_ + apart_bytes_; }

    std::unique_ptr<char[]> stage_;  // the receive buffer
    std::size_t capacity_ = 0;
    std::size_t filled_ = 0;   // bytes in stage_
    std::size_t scanned_ = 0;  // bytes of stage_ walked, all of the current message
    std::vector<uint64_t> open_;  // elements still to come in each open container
    uint64_t slots_ = 0;          // element slots the message declared
    std::size_t apart_bytes_ = 0;  // wire bytes of binaries received apart, beyond their stand-ins
    uint32_t binaries_seen_ = 0;
    std::unique_ptr<ReceivedBinaries> binaries_;  // of the current message
    std::size_t apart_held_ = 0;                 // bytes of the complete ones
    std::vector<int8_t>* filling_ = nullptr;     // the binary whose body is arriving
    std::size_t body_size_ = 0;                  // its declared size
    std::size_t filled_body_ = 0;
    bool into_body_ = false;  // the last buffer() was in filling_
    std::size_t room_ = 0;    // behind the last buffer()
    bool complete_ = false;
};

FrameReader::FrameReader() : scanner_(std::make_unique<Scanner>()) {}
FrameReader::~FrameReader() = default;

char* FrameReader::buffer(std::size_t size) { return scanner_->buffer(size); }
std::size_t FrameReader::room() const { return scanner_->room(); }
std::size_t FrameReader::pending_bytes() const { return scanner_->pending_bytes(); }
void FrameReader::consumed(std::size_t size) { scanner_->consumed(size); }
std::optional<msgpack::object_handle> FrameReader::next() { return scanner_->next(); }

}  // namespace tolv_wire
