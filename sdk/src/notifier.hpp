#pragma once
// One client's events and log lines on their way to its handlers: a bounded
// queue, delivered one item at a time and in the order posted, in turns on
// the process's DeliveryPool (delivery_pool.hpp tells the thread model).
//
// Nothing ever waits for a delivery. A handler may block for as long as it
// likes (a Python handler waits for the interpreter lock that a caller
// inside the library holds) without holding up requests, disconnect() or
// the client's destruction: it holds up this queue, and other clients only
// once every delivery thread is stuck in a handler.
//
// Shutdown: stop() empties the queue and takes the handlers away; the turn
// in progress, if any, ends after its handler call returns. The pool's
// threads and the turns share ownership of this object, so it outlives its
// client while a call is in progress. Delivery also survives a thread
// unwound from inside a handler (pthread_exit, as CPython does to threads
// that touch it during finalisation): no lock is held while a handler runs,
// no forced unwinding is swallowed, and the items left go on in a turn on
// another thread.
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "delivery_pool.hpp"
#include "ring_queue.hpp"

namespace tolv_interface {

using EventHandler = std::function<void(int)>;
using LogHandler = std::function<void(int, const char*, int, const std::string&)>;

class Notifier final : public DeliveryPool::Queue, public std::enable_shared_from_this<Notifier> {
public:
    static std::shared_ptr<Notifier> create();

    // Installing a handler replaces the previous one; the previous one is
    // released outside any lock (releasing a Python handler takes the
    // interpreter lock). An empty handler means: no calls. A handler gets
    // what is posted after it is installed; what is posted while none is
    // installed is dropped at once.
    void set_event_handler(EventHandler handler);
    void set_log_handler(LogHandler handler);

    void post_event(int code);
    // `file` is empty when the line names no source file.
    void post_log(int level, std::optional<std::string> file, int line, std::string text);

    // Ends delivery: queued items are dropped and the handlers are released
    // in the calling thread. Does not wait for a handler call in progress.
    void stop();

    // Bounds of the queue: at most this many items, and at most this many
    // bytes of log text and file names in them (each item also takes
    // sizeof(Item), under 100 bytes). An item that would pass either bound
    // is dropped, unless the queue is empty (one line of any length is
    // delivered); a warning line then says how many were dropped, once the
    // queue takes items again or has been delivered.
    static constexpr std::size_t kMaxQueuedItems = 1000000;
    static constexpr std::size_t kMaxQueuedBytes = 64u * 1024u * 1024u;

    // Delivers up to kItemsPerTurn items; true when items are left.
    bool run_turn() override;

private:
    struct Item {
        bool is_event = true;
        int code_or_level = 0;
        std::optional<std::string> file;
        int line = 0;
        std::string text;

        std::size_t text_bytes() const { return text.size() + (file ? file->size() : 0); }
    };

    // Slots the queue keeps between bursts.
    static constexpr std::size_t kInitialSlots = 256;
    // Items one turn delivers before the other clients' turns come.
    static constexpr std::size_t kItemsPerTurn = 64;

    Notifier() = default;
    void push(Item item);
    // With mutex_ held: queues the warning about dropped items, if any.
    void report_dropped_locked();
    // With mutex_ held, between two items of a turn: whether the turn goes
    // on; when nothing is left to deliver it ends.
    bool turn_goes_on_locked();
    // The next item and the handlers to call with it; false when the turn
    // has ended.
    bool take_next(Item& item, std::shared_ptr<const EventHandler>& on_event, std::shared_ptr<const LogHandler>& on_log);
    void deliver(const Item& item, const EventHandler* on_event, const LogHandler* on_log);

    std::mutex mutex_;
    bool has_turn_ = false;  // a turn is queued in the pool or running
    RingQueue<Item> queue_{kInitialSlots};
    std::size_t queued_bytes_ = 0;  // text_bytes() of the queued items
    std::size_t dropped_ = 0;
    bool stopped_ = false;
    // Shared so that a call in progress keeps its handler alive when it is
    // replaced meanwhile.
    std::shared_ptr<const EventHandler> event_handler_;
    std::shared_ptr<const LogHandler> log_handler_;
};

}  // namespace tolv_interface
