/*
 * Runs one detached thread that waits on an epoll descriptor and calls watchers when their input
 * arrives or a tick falls due. Callers on other threads add, re-arm and end registrations directly
 * on that descriptor. The token stored with a registration comes back in its report, and watchers_
 * turns it into a strong reference under mutex_. The calls themselves are made after mutex_ is
 * released, so a callback may use watch() or unwatch() without deadlock.
 */
#include "reactor.hpp"

#include <array>
#include <cerrno>
#include <sys/epoll.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace tolv_interface {

namespace {

constexpr uint32_t kArmed = EPOLLIN | EPOLLONESHOT;
// A hang-up or an error is reported even without EPOLLIN: once, then the
// registration is silent like an armed one that fired.
constexpr uint32_t kDisarmed = EPOLLONESHOT;

int new_epoll() {
    const int fd = ::epoll_create1(EPOLL_CLOEXEC);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "epoll_create1");
    return fd;
}

// Changing a registration fails only when it has ended (ENOENT), which
// leaves nothing to change.
void modify(int epoll_fd, int fd, Reactor::Token token, uint32_t events) {
    epoll_event change{};
    change.events = events;
    // EPOLL_CTL_MOD replaces the stored data as well as the events, so the token has to be given
    // again or later reports would not find their watcher.
    change.data.u64 = token;
    ::epoll_ctl(epoll_fd, EPOLL_CTL_MOD, fd, &change);
}

int milliseconds_until(Reactor::Clock::time_point deadline) {
    // Rounded up: with 0.4 ms left the wait is 1 ms, where truncation would give 0 and the loop
    // would spin until the tick. A deadline already passed gives 0, since a negative timeout would
    // make epoll_wait block without limit.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Reactor::Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

Reactor& Reactor::shared() { return ProcessInstance<Reactor>::get(); }

Reactor::Reactor() : epoll_fd_(new_epoll()) {
    try {
        // Started in the body, when every member is initialised, because run() may use them at
        // once.
        std::thread([this] { run(); }).detach();
    } catch (...) {
        ::close(epoll_fd_);
        // No destructor runs for a constructor that throws, hence the close above. ProcessInstance
        // has stored nothing yet, so a later shared() starts afresh.
        throw;
    }
}

Reactor::Token Reactor::watch(int fd, std::weak_ptr<Watcher> watcher) {
    // Held across both the map entry and EPOLL_CTL_ADD: a report that comes at once waits in
    // collect() until the entry is settled.
    std::lock_guard<std::mutex> lock(mutex_);
    const Token token = next_token_++;
    epoll_event added{};
    added.events = kArmed;
    added.data.u64 = token;
    watchers_.emplace(token, std::move(watcher));
    if (::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &added) != 0) {
        // Copied first, as erase() may overwrite errno.
        const int error = errno;
        watchers_.erase(token);
        throw std::system_error(error, std::generic_category(), "epoll_ctl");
    }
    return token;
}

void Reactor::arm(int fd, Token token) const {
    if (!left_behind_) modify(epoll_fd_, fd, token, kArmed);
}

void Reactor::disarm(int fd, Token token) const {
    if (!left_behind_) modify(epoll_fd_, fd, token, kDisarmed);
}

void Reactor::unwatch(int fd, Token token) {
    if (left_behind_) return;
    std::lock_guard<std::mutex> lock(mutex_);
    // The token decides, not the descriptor: by a second call the number may belong to a newer
    // registration, which EPOLL_CTL_DEL would then remove.
    if (watchers_.erase(token) == 0) return;
    ::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, fd, nullptr);
}

void Reactor::collect(const std::vector<Token>& tokens, std::vector<std::shared_ptr<Watcher>>& out) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Token token : tokens) {
        const auto entry = watchers_.find(token);
        if (entry == watchers_.end()) continue;  // ended after the kernel reported it
        if (auto watcher = entry->second.lock()) out.push_back(std::move(watcher));
    }
}

void Reactor::collect_all(std::vector<std::shared_ptr<Watcher>>& out) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [token, weak] : watchers_) {
        if (auto watcher = weak.lock()) out.push_back(std::move(watcher));
    }
}

void Reactor::run() {
    std::array<epoll_event, kMaxReportsPerWait> reports;
    std::vector<Token> tokens;
    std::vector<std::shared_ptr<Watcher>> called;  // released outside the lock, after their calls
    auto next_tick = Clock::now() + kTick;
    for (;;) {
        // On a valid descriptor the wait fails only when interrupted: that
        // counts as a wait without reports.
        const int count = ::epoll_wait(epoll_fd_, reports.data(), kMaxReportsPerWait, milliseconds_until(next_tick));
        for (int i = 0; i < count; ++i) tokens.push_back(reports[i].data.u64);
        collect(tokens, called);
        tokens.clear();
        for (const auto& watcher : called) watcher->on_readable();
        called.clear();

        const auto now = Clock::now();
        if (now < next_tick) continue;
        collect_all(called);
        for (const auto& watcher : called) watcher->on_tick(now);
        called.clear();
        // Counted from now, not from the missed deadline: after callbacks that took 600 ms there
        // is one tick, not a burst of two to catch up.
        next_tick = now + kTick;
    }
}

}  // namespace tolv_interface
