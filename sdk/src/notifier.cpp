#include "notifier.hpp"

#include <cxxabi.h>
#include <utility>

#include "tolv_interface/codes.hpp"

namespace tolv_interface {

std::shared_ptr<Notifier> Notifier::create() { return std::shared_ptr<Notifier>(new Notifier); }

void Notifier::set_event_handler(EventHandler handler) {
    auto installed = handler ? std::make_shared<const EventHandler>(std::move(handler)) : nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopped_) return;
        std::swap(event_handler_, installed);
    }
    // `installed` now holds the previous handler; it is released here, unlocked.
}

void Notifier::set_log_handler(LogHandler handler) {
    auto installed = handler ? std::make_shared<const LogHandler>(std::move(handler)) : nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopped_) return;
        std::swap(log_handler_, installed);
    }
}

void Notifier::post_event(int code) {
    Item item;
    item.is_event = true;
    item.code_or_level = code;
    push(std::move(item));
}

void Notifier::post_log(int level, std::optional<std::string> file, int line, std::string text) {
    Item item;
    item.is_event = false;
    item.code_or_level = level;
    item.file = std::move(file);
    item.line = line;
    item.text = std::move(text);
    push(std::move(item));
}

void Notifier::push(Item item) {
    bool needs_turn = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopped_) return;
        // Without a handler of its kind the item goes nowhere: it is not
        // queued, and no turn is asked for it (a controller sends a log
        // line and an event with every map transfer).
        const bool handled = item.is_event ? event_handler_ != nullptr : log_handler_ != nullptr;
        if (!handled) return;
        const std::size_t bytes = item.text_bytes();
        const bool full = queue_.size() >= kMaxQueuedItems || queued_bytes_ + bytes > kMaxQueuedBytes;
        if (full && !queue_.empty()) {
            ++dropped_;
            return;
        }
        report_dropped_locked();
        queued_bytes_ += bytes;
        queue_.push_back(std::move(item));
        needs_turn = !has_turn_;
        has_turn_ = true;
    }
    if (needs_turn) DeliveryPool::shared().request_turn(shared_from_this());
}

void Notifier::report_dropped_locked() {
    if (dropped_ == 0) return;
    Item warning;
    warning.is_event = false;
    warning.code_or_level = log_level::kWarning;
    warning.file = std::string(__FILE__);
    warning.line = __LINE__;
    warning.text = std::to_string(dropped_) + " events or log lines dropped: the handlers fell behind";
    dropped_ = 0;
    // Counted like any other line, but never refused: the loss is always told.
    queued_bytes_ += warning.text_bytes();
    queue_.push_back(std::move(warning));
}

void Notifier::stop() {
    std::shared_ptr<const EventHandler> event_handler;
    std::shared_ptr<const LogHandler> log_handler;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopped_ = true;
        std::swap(event_handler, event_handler_);
        std::swap(log_handler, log_handler_);
        queue_.clear();
        queued_bytes_ = 0;
    }
}

bool Notifier::run_turn() {
    for (std::size_t delivered = 0; delivered < kItemsPerTurn; ++delivered) {
        Item item;
        std::shared_ptr<const EventHandler> on_event;
        std::shared_ptr<const LogHandler> on_log;
        if (!take_next(item, on_event, on_log)) return false;
        deliver(item, on_event.get(), on_log.get());
    }
    std::lock_guard<std::mutex> lock(mutex_);
    return turn_goes_on_locked();
}

bool Notifier::turn_goes_on_locked() {
    // Items dropped after the last queued one are told once the queue has
    // been delivered.
    if (queue_.empty()) report_dropped_locked();
    has_turn_ = !stopped_ && !queue_.empty();
    return has_turn_;
}

bool Notifier::take_next(Item& item, std::shared_ptr<const EventHandler>& on_event,
                         std::shared_ptr<const LogHandler>& on_log) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!turn_goes_on_locked()) return false;
    item = queue_.pop_front();
    queued_bytes_ -= item.text_bytes();
    queue_.shrink_if_empty();
    on_event = event_handler_;
    on_log = log_handler_;
    return true;
}

void Notifier::deliver(const Item& item, const EventHandler* on_event, const LogHandler* on_log) {
    try {
        if (item.is_event) {
            if (on_event != nullptr) (*on_event)(item.code_or_level);
        } else if (on_log != nullptr) {
            (*on_log)(item.code_or_level, item.file ? item.file->c_str() : nullptr, item.line, item.text);
        }
    } catch (const abi::__forced_unwind&) {
        // The thread is being ended (pthread_exit): the turn ends with it,
        // and the items left go on in a turn on another thread.
        bool items_left = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            items_left = turn_goes_on_locked();
        }
        if (items_left) DeliveryPool::shared().request_turn(shared_from_this());
        throw;
    } catch (...) {
        // A handler's own failure is the handler's business; the next item is
        // still delivered.
    }
}

}  // namespace tolv_interface
