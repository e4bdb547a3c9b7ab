#include "tolv_wire/frame_reader.hpp"

#include <cstdint>

#include "tolv_interface/codes.hpp"
#include "tolv_wire/limits.hpp"

namespace tolv_wire {

namespace {

using msgpack::v2::detail::create_object_visitor;

// msgpack-cxx's object builder with one more limit: the element slots
// declared by all arrays and maps of one message (see kMaxElementSlots).
// The library's own limits are per container only.
class SlotBudgetVisitor : public create_object_visitor {
public:
    SlotBudgetVisitor()
        : create_object_visitor(&reference_buffer, nullptr,
                                msgpack::unpack_limit(kMaxElementSlots, kMaxElementSlots, kMaxMessageBytes,
                                                      kMaxMessageBytes, 0, kMaxDepth)) {}

    // The parser calls these through the holder's visitor(), statically, so
    // they take the place of the library's.
    bool start_array(uint32_t count) {
        spend(count);
        return create_object_visitor::start_array(count);
    }
    bool start_map(uint32_t count) {
        spend(2ull * count);
        return create_object_visitor::start_map(count);
    }
    void reset_budget() { slots_ = 0; }

private:
    // Strings and binaries point into the receive buffer instead of being
    // copied; the message's zone keeps that buffer alive.
    static bool reference_buffer(msgpack::type::object_type, std::size_t, void*) { return true; }

    void spend(uint64_t slots) {
        slots_ += slots;
        if (slots_ > kMaxElementSlots) {
            throw FrameError(tolv_interface::status::kMessageTooLarge, "message declares too many elements");
        }
    }

    uint64_t slots_ = 0;
};

}  // namespace

// msgpack::unpacker rebuilt around SlotBudgetVisitor (the library's unpacker
// fixes its visitor type).
class FrameReader::BoundedUnpacker
    : public msgpack::v2::parser<FrameReader::BoundedUnpacker, msgpack::v2::zone_push_finalizer>,
      public SlotBudgetVisitor {
    using Parser = msgpack::v2::parser<BoundedUnpacker, msgpack::v2::zone_push_finalizer>;

public:
    BoundedUnpacker() : Parser(finalizer_), zone_(new msgpack::zone), finalizer_(*zone_) {
        set_zone(*zone_);
        set_referenced(false);
    }

    SlotBudgetVisitor& visitor() { return *this; }

    // On success `size` is the message's encoded size.
    bool next(msgpack::object_handle& result, std::size_t& size) {
        if (!Parser::next()) return false;
        size = parsed_size();
        flush_zone();
        result.zone().reset(zone_.release());
        result.set(data());
        zone_.reset(new msgpack::zone);
        set_zone(*zone_);
        finalizer_.set_zone(*zone_);
        Parser::reset();
        reset_budget();
        return true;
    }

private:
    // The finished message refers into the current buffer: its zone takes a
    // reference to it.
    void flush_zone() {
        if (referenced()) {
            zone_->push_finalizer(&msgpack::detail::decr_count, get_raw_buffer());
            set_referenced(false);
            msgpack::detail::incr_count(get_raw_buffer());
        }
    }

    std::unique_ptr<msgpack::zone> zone_;
    msgpack::v2::zone_push_finalizer finalizer_;
};

FrameReader::FrameReader() : unpacker_(std::make_unique<BoundedUnpacker>()) {}
FrameReader::~FrameReader() = default;

char* FrameReader::buffer(std::size_t size) {
    unpacker_->reserve_buffer(size);
    return unpacker_->buffer();
}

void FrameReader::consumed(std::size_t size) { unpacker_->buffer_consumed(size); }

std::size_t FrameReader::pending_bytes() const { return unpacker_->message_size(); }

std::optional<msgpack::object_handle> FrameReader::next() {
    msgpack::object_handle message;
    std::size_t size = 0;
    bool complete = false;
    try {
        complete = unpacker_->next(message, size);
    } catch (const msgpack::size_overflow& e) {
        throw FrameError(tolv_interface::status::kMessageTooLarge, std::string("message too large: ") + e.what());
    } catch (const msgpack::unpack_error& e) {
        throw FrameError(tolv_interface::status::kProtocolError, std::string("not MessagePack: ") + e.what());
    }
    if (!complete) size = unpacker_->message_size();
    if (size > kMaxMessageBytes) {
        throw FrameError(tolv_interface::status::kMessageTooLarge, "message larger than the limit");
    }
    if (complete) return message;
    return std::nullopt;
}

}  // namespace tolv_wire
