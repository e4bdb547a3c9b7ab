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
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace tolv_interface {

using EventHandler = std::function<void(int)>;
using LogHandler = std::function<void(int, const char*, int, const std::string&)>;

class Notifier {
public:
    // Starts the dispatcher thread.
    static std::shared_ptr<Notifier> start();

    // Installing a handler replaces the previous one; the previous one is
    // released outside any lock (releasing a Python handler takes the
    // interpreter lock). An empty handler means: no calls.
    void set_event_handler(EventHandler handler);
    void set_log_handler(LogHandler handler);

    void post_event(int code);
    // `file` is empty when the line names no source file.
    void post_log(int level, std::optional<std::string> file, int line, std::string text);

    // Ends delivery: queued items are dropped and the handlers are released
    // in the calling thread. Does not wait for a handler call in progress.
    void stop();

    // At most this many items wait for delivery; beyond it new ones are
    // dropped and a warning line says how many.
    static constexpr std::size_t kMaxQueued = 1000000;

private:
    struct Item {
        bool is_event = true;
        int code_or_level = 0;
        std::optional<std::string> file;
        int line = 0;
        std::string text;
    };

    Notifier() = default;
    void run();
    void push(Item item);
    static void deliver(const Item& item, const EventHandler* on_event, const LogHandler* on_log);

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Item> queue_;
    std::size_t dropped_ = 0;
    bool stopped_ = false;
    // Shared so that a call in progress keeps its handler alive when it is
    // replaced meanwhile.
    std::shared_ptr<const EventHandler> event_handler_;
    std::shared_ptr<const LogHandler> log_handler_;
};

}  // namespace tolv_interface
