#include "link.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <poll.h>
#include <vector>

#include "tolv_interface/codes.hpp"
#include "tolv_wire/message.hpp"

namespace tolv_interface {

namespace {

constexpr std::size_t kReadChunk = 64 * 1024;

// Moves past `sent` bytes of `parts` from parts[next] on: whole parts, then
// the start of the next one.
void skip_sent(std::vector<tolv_wire::Span>& parts, std::size_t& next, std::size_t sent) {
    while (next < parts.size() && sent >= parts[next].size) sent -= parts[next++].size;
    if (sent > 0) {
        parts[next].data += sent;
        parts[next].size -= sent;
    }
}

Link::Clock::rep ticks(Link::Clock::time_point t) { return t.time_since_epoch().count(); }
Link::Clock::time_point from_ticks(Link::Clock::rep t) { return Link::Clock::time_point(Link::Clock::duration(t)); }

// Whole milliseconds until `deadline`, rounded up so that a wait never ends
// before it, and at least 0.
std::chrono::milliseconds until(Link::Clock::time_point deadline, Link::Clock::time_point now) {
    if (deadline <= now) return std::chrono::milliseconds(0);
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
    return std::min(left, std::chrono::milliseconds(INT_MAX));
}

}  // namespace

std::shared_ptr<Link> Link::open(net::Socket socket, std::shared_ptr<Notifier> notifier) {
    std::shared_ptr<Link> link(new Link(std::move(socket), std::move(notifier)));
    // The reactor may call the link as soon as it watches it: those calls
    // wait for the registration to be complete.
    std::lock_guard<std::mutex> lock(link->mutex_);
    link->watch_ = link->reactor_.watch(link->socket_.fd(), link);
    link->input_watched_ = true;
    return link;
}

Link::Link(net::Socket socket, std::shared_ptr<Notifier> notifier)
    : socket_(std::move(socket)), notifier_(std::move(notifier)), reactor_(Reactor::shared()) {
    const auto now = Clock::now();
    last_heard_.store(ticks(now));
    last_request_progress_.store(ticks(now));
    last_ping_ = now;
}

Link::~Link() { close(); }

void Link::close() {
    if (inherited()) return;  // the parent's socket and registration: see link.hpp, Forks
    closing_.store(true);
    fail(status::kConnectionLost, "closed");
}

Reply Link::exchange(uint32_t msgid, const tolv_wire::Buffer& request, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!alive()) {
            Reply ended;
            ended.status = end_status_;
            return ended;
        }
        pending_[msgid];
    }
    Written written = Written::kNotStarted;
    {
        std::unique_lock<TurnLock> writing(write_turn_, std::defer_lock);
        if (writing.try_lock_until(deadline)) written = write_locked(request, deadline, true);
    }
    if (written == Written::kSent) return await_reply(msgid, deadline);
    Reply reply = take_reply(msgid);
    if (written != Written::kFailed) {
        reply.status = status::kTimeout;
        reply.detail.clear();
    }
    return reply;
}

Link::Written Link::write_locked(const tolv_wire::Buffer& message, Clock::time_point deadline, bool is_request) {
    // Large bodies (map cells) go out from the caller's record, between the
    // buffer's own bytes.
    std::vector<tolv_wire::Span> parts = message.spans();
    std::size_t next = 0;  // the first part not sent in full
    bool started = false;
    while (next < parts.size()) {
        if (!alive()) return Written::kFailed;
        const ssize_t now_sent = socket_.send_now(parts.data() + next, parts.size() - next);
        if (now_sent < 0) {
            fail(status::kConnectionLost, "sending failed: " + std::string(std::strerror(errno)));
            return Written::kFailed;
        }
        const auto now = Clock::now();
        if (now_sent > 0) {
            started = true;
            skip_sent(parts, next, static_cast<std::size_t>(now_sent));
            if (is_request) last_request_progress_.store(ticks(now));
            continue;
        }
        if (now >= deadline) {
            if (!started) return Written::kNotStarted;
            fail(status::kConnectionLost, "a message could not be sent in time and was cut short");
            return Written::kCutShort;
        }
        socket_.wait_writable(until(deadline, now));
    }
    return Written::kSent;
}

void Link::send_ping(Clock::time_point now) {
    // A writer busy with a request produces traffic too, and a socket without
    // room means a peer that does not read: either way the ping is skipped
    // rather than wait.
    std::unique_lock<TurnLock> writing(write_turn_, std::try_to_lock);
    if (!writing.owns_lock() || !socket_.wait_writable(std::chrono::milliseconds(0))) return;
    tolv_wire::Buffer ping;
    tolv_wire::write_request(ping, next_msgid(), "ping");
    // Due at once, so the reactor never waits here: a socket with room takes
    // a message this small whole.
    write_locked(ping, now, false);
}

void Link::watch_input_locked(bool armed) {
    if (armed == input_watched_ || !alive()) return;
    if (armed) {
        reactor_.arm(socket_.fd(), watch_);
    } else {
        reactor_.disarm(socket_.fd(), watch_);
    }
    input_watched_ = armed;
}

Reply Link::await_reply(uint32_t msgid, Clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (callers_reading_++ == 0) watch_input_locked(false);
    auto entry = pending_.find(msgid);
    for (;;) {
        if (entry->second.done) break;
        const auto now = Clock::now();
        if (now >= deadline) break;
        if (input_owner_ != InputOwner::kNobody) {
            caller_cv_.wait_until(lock, deadline);
            continue;
        }
        input_owner_ = InputOwner::kCaller;
        lock.unlock();
        if (wait_for_input(until(deadline, now))) read_available();
        lock.lock();
        input_owner_ = InputOwner::kNobody;
        // Another caller still waiting takes the input over.
        if (callers_reading_ > 1) caller_cv_.notify_all();
    }
    if (--callers_reading_ == 0) watch_input_locked(true);
    Reply reply;
    if (entry->second.done) {
        reply = std::move(entry->second.reply);
    } else {
        reply.status = status::kTimeout;
    }
    pending_.erase(entry);
    return reply;
}

Reply Link::take_reply(uint32_t msgid) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto entry = pending_.find(msgid);
    Reply reply = std::move(entry->second.reply);
    if (!entry->second.done) reply.status = status::kTimeout;
    pending_.erase(entry);
    return reply;
}

void Link::fail(int status, const std::string& reason) {
    Reactor::Token watch = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!alive_.exchange(false)) return;
        watch = watch_;
        end_status_ = status;
        for (auto& [msgid, pending] : pending_) {
            if (!pending.done) {
                pending.done = true;
                pending.reply.status = status;
            }
        }
    }
    caller_cv_.notify_all();
    logged_in_.store(false);
    reactor_.unwatch(socket_.fd(), watch);
    socket_.shut_down();  // wakes whoever waits in poll() on it
    if (!closing_.load()) {
        notifier_->post_log(log_level::kWarning, std::string(__FILE__), __LINE__, "connection lost: " + reason);
        notifier_->post_event(event::kConnectionLost);
    }
}

void Link::on_readable() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        input_watched_ = false;  // the report disarmed the watch
        // A caller waiting for its answer reads instead; the last one to
        // leave arms the watch again.
        if (!alive() || callers_reading_ > 0) return;
        input_owner_ = InputOwner::kReactor;
    }
    read_available();
    bool callers_waiting = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        input_owner_ = InputOwner::kNobody;
        callers_waiting = callers_reading_ > 0;
        if (!callers_waiting) watch_input_locked(true);
    }
    if (callers_waiting) caller_cv_.notify_all();
}

void Link::on_tick(Clock::time_point now) {
    if (!alive()) return;
    const auto heard = from_ticks(last_heard_.load());
    const auto last_sign_of_life = std::max(heard, from_ticks(last_request_progress_.load()));
    // Bytes waiting in the socket were sent: the reactor, busy with other
    // links' input, has not read them yet.
    if (now - last_sign_of_life >= kHeartbeatTimeout && !socket_.has_input()) {
        fail(status::kConnectionLost, "the controller stopped answering");
        return;
    }
    if (now - heard >= kHeartbeatInterval && now - last_ping_ >= kHeartbeatInterval) {
        send_ping(now);
        last_ping_ = now;
    }
}

bool Link::wait_for_input(std::chrono::milliseconds limit) {
    pollfd watched{socket_.fd(), POLLIN, 0};
    const int ready = ::poll(&watched, 1, static_cast<int>(limit.count()));
    if (ready < 0 && errno != EINTR) fail(status::kConnectionLost, std::strerror(errno));
    return ready > 0;
}

void Link::read_available() {
    char* into = frames_.buffer(kReadChunk);  // a map's cells: all of the rest in one go
    const ssize_t got = socket_.receive_now(into, frames_.room());
    if (got == 0) {
        fail(status::kConnectionLost, "the controller closed the connection");
        return;
    }
    if (got < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK) fail(status::kConnectionLost, std::strerror(errno));
        return;
    }
    last_heard_.store(ticks(Clock::now()));
    frames_.consumed(static_cast<std::size_t>(got));
    try {
        while (auto message = frames_.next()) handle(std::move(*message));
    } catch (const tolv_wire::FrameError& e) {
        fail(e.status(), e.what());
    } catch (const tolv_wire::DecodeError& e) {
        fail(status::kProtocolError, std::string("not a MessagePack-RPC message: ") + e.what());
    }
}

void Link::handle(msgpack::object_handle message) {
    const tolv_wire::Message parsed = tolv_wire::parse_message(message.get());
    if (const auto* response = std::get_if<tolv_wire::Response>(&parsed)) {
        Reply reply;
        if (response->error->type == msgpack::type::NIL) {
            reply.result = response->result;
        } else {
            try {
                const auto error = tolv_wire::parse_error(*response->error);
                reply.status = error.status == status::kOk ? status::kProtocolError : error.status;
                reply.detail = error.text;
            } catch (const tolv_wire::DecodeError& e) {
                reply.status = status::kProtocolError;
                reply.detail = e.what();
            }
        }
        reply.message = std::move(message);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            auto entry = pending_.find(response->msgid);
            if (entry == pending_.end() || entry->second.done) return;  // a ping's, or one whose caller gave up
            entry->second.done = true;
            entry->second.reply = std::move(reply);
        }
        caller_cv_.notify_all();
    } else if (const auto* notification = std::get_if<tolv_wire::Notification>(&parsed)) {
        handle_notification(notification->method, *notification->params);
    }
    // A controller sends no requests; one that does is ignored.
}

void Link::handle_notification(std::string_view method, const msgpack::object& params) {
    try {
        if (method == "event") {
            std::tuple<int> args;
            tolv_wire::decode_all(params, args);
            notifier_->post_event(std::get<0>(args));
        } else if (method == "log") {
            // [level, file or nil, line, text]
            if (params.via.array.size != 4) throw tolv_wire::DecodeError("a log line has 4 parameters");
            const msgpack::object* p = params.via.array.ptr;
            std::optional<std::string> file;
            if (p[1].type != msgpack::type::NIL) file = tolv_wire::decode_as<std::string>(p[1]);
            notifier_->post_log(tolv_wire::decode_as<int>(p[0]), std::move(file), tolv_wire::decode_as<int>(p[2]),
                                tolv_wire::decode_as<std::string>(p[3]));
        }
        // Unknown notifications are ignored: a newer controller may send more.
    } catch (const tolv_wire::DecodeError& e) {
        notifier_->post_log(log_level::kWarning, std::string(__FILE__), __LINE__,
                            "malformed " + std::string(method) + " notification dropped: " + e.what());
    }
}

}  // namespace tolv_interface
