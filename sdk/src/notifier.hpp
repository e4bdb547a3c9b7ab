#pragma once
// Delivers events and log lines to the client's handlers, one at a time and
// in the order they were posted, on a dispatcher thread of its own.
//
// The thread is detached and shares ownership of this object: nothing ever
// waits for it. A handler may block for as long as it likes (a Python handler
// waits for the interpreter lock that a caller inside the library holds)
// without holding up requests, disconnect() or the client's destruction.
//
// Shutdown: stop() empties the queue and takes the handlers away; the thread
// ends after the handler call in progress, if any, returns. The thread also
// survives being unwound from inside a handler (pthread_exit, as CPython
// does to threads that touch it during finalisation): it holds no lock while
// calling a handler and swallows no forced unwinding.
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "ring_queue.hpp"

namespace tolv_interface {

using EventHandler = std::function<void(int)>;
using LogHandler = std::function<void(int, const char*, int, const std::string&)>;

class Notifier {
public:
    // Starts the dispatcher thread.
    static std::shared_ptr<Notifier> start();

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

    Notifier() = default;
    void run();
    void push(Item item);
    // With mutex_ held: queues the warning about dropped items, if any.
    void report_dropped_locked();
    static void deliver(const Item& item, const EventHandler* on_event, const LogHandler* on_log);

    std::mutex mutex_;
    std::condition_variable wake_;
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
