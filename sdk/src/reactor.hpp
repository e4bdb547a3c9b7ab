#pragma once
// The process's one reactor thread: it reads the input of every link that
// no caller is waiting to read, and runs every link's heartbeat.
//
// Thread model. The thread starts with the first link (shared()) and lives
// for the process: it is detached, never joined, and the Reactor is never
// destroyed, so a link closed during static destruction or interpreter
// finalisation still finds it. A child made by fork() starts a reactor of
// its own with its first link (process_instance.hpp); the parent's, left
// behind there, does nothing for the links the child inherited. Its one wait is epoll_wait, bounded by kTick.
// It calls only Watcher::on_readable and Watcher::on_tick, which must not
// wait: they read what has arrived, queue notifications for the delivery
// threads and send pings. It never calls an event or log handler, and holds
// no lock of its own while calling a watcher.
//
// Watching. Input is reported once (EPOLLONESHOT): after a report the
// descriptor stays silent until its watcher arms it again, so a watcher
// whose input a caller is reading leaves it disarmed and nothing wakes the
// reactor for the bytes that caller reads.
//
// Lifetime of watchers. Each registration has a token of its own (never
// reused); a report that arrives for a registration already ended is
// dropped. The reactor keeps only a weak reference to a watcher and a
// strong one during a callback, so a watcher may be released on the
// reactor's thread, and unwatch() does not wait for a callback in progress.
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "process_instance.hpp"

namespace tolv_interface {

class Reactor {
public:
    using Clock = std::chrono::steady_clock;
    using Token = std::uint64_t;

    // How often every watcher's on_tick runs.
    static constexpr std::chrono::milliseconds kTick{250};

    class Watcher {
    public:
        // Input arrived, or the stream ended or failed. The registration is
        // disarmed until arm().
        virtual void on_readable() = 0;
        // Every kTick.
        virtual void on_tick(Clock::time_point now) = 0;

    protected:
        ~Watcher() = default;
    };

    // The process's reactor, started on the first call. Throws
    // std::system_error if its descriptor or its thread cannot be made (a
    // later call tries again).
    static Reactor& shared();

    // Watches `fd` for input, armed, until unwatch(). Throws
    // std::system_error if the kernel refuses.
    Token watch(int fd, std::weak_ptr<Watcher> watcher);
    // Reports the next input on `fd` (one report, then disarmed again).
    void arm(int fd, Token token) const;
    // Reports no input on `fd` until arm().
    void disarm(int fd, Token token) const;
    // Ends the registration: no callback for it starts afterwards. Idempotent.
    void unwatch(int fd, Token token);

private:
    friend class ProcessInstance<Reactor>;

    // Reports taken from the kernel in one wait.
    static constexpr int kMaxReportsPerWait = 64;

    Reactor();
    void run();
    // In a child made by fork(): the epoll instance is still the parent's,
    // so the links inherited from it must change nothing there.
    void left_behind() { left_behind_ = true; }
    // Strong references, in `out`, to the watchers of the reports' tokens, or
    // of every registration.
    void collect(const std::vector<Token>& tokens, std::vector<std::shared_ptr<Watcher>>& out);
    void collect_all(std::vector<std::shared_ptr<Watcher>>& out);

    const int epoll_fd_;
    bool left_behind_ = false;  // set in a child before it runs any other thread
    std::mutex mutex_;  // guards the two members below
    std::unordered_map<Token, std::weak_ptr<Watcher>> watchers_;
    Token next_token_ = 1;
};

}  // namespace tolv_interface
