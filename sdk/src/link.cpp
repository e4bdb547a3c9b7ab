#include "link.hpp"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>

#include "tolv_interface/codes.hpp"
#include "tolv_wire/frame_reader.hpp"
#include "tolv_wire/message.hpp"

namespace tolv_interface {

namespace {
constexpr std::size_t kReadChunk = 64 * 1024;
}

Link::Link(net::Socket socket, std::shared_ptr<Notifier> notifier)
    : socket_(std::move(socket)), notifier_(std::move(notifier)) {
    reader_ = std::thread([this] { read_loop(); });
}

Link::~Link() { close(); }

void Link::close() {
    closing_.store(true);
    fail(status::kConnectionLost, "closed", /*report=*/false);
    if (reader_.joinable() && reader_.get_id() != std::this_thread::get_id()) reader_.join();
}

Reply Link::exchange(uint32_t msgid, const tolv_wire::Buffer& request, std::chrono::milliseconds timeout) {
    {
        std::lock_guard<std::mutex> lock(pending_mutex_);
        if (!alive()) {
            Reply ended;
            ended.status = end_status_;
            return ended;
        }
        pending_[msgid];
    }
    bool sent = false;
    {
        std::lock_guard<std::mutex> lock(write_mutex_);
        sending_.store(true);
        sent = socket_.send_all(request.data(), request.size());
        sending_.store(false);
    }
    if (!sent) fail(status::kConnectionLost, "sending failed: " + std::string(std::strerror(errno)), true);

    std::unique_lock<std::mutex> lock(pending_mutex_);
    auto entry = pending_.find(msgid);
    answered_.wait_for(lock, timeout, [&] { return entry->second.done; });
    Reply reply;
    if (entry->second.done) {
        reply = std::move(entry->second.reply);
    } else {
        reply.status = status::kTimeout;
    }
    pending_.erase(entry);
    return reply;
}

void Link::fail(int status, const std::string& reason, bool report) {
    {
        std::lock_guard<std::mutex> lock(pending_mutex_);
        if (!alive_.exchange(false)) return;
        end_status_ = status;
        for (auto& [msgid, pending] : pending_) {
            if (!pending.done) {
                pending.done = true;
                pending.reply.status = status;
            }
        }
    }
    answered_.notify_all();
    logged_in_.store(false);
    socket_.shut_down();  // wakes the reader
    if (report) {
        notifier_->post_log(log_level::kWarning, std::string(__FILE__), __LINE__, "connection lost: " + reason);
        notifier_->post_event(event::kConnectionLost);
    }
}

void Link::read_loop() {
    tolv_wire::FrameReader frames;
    auto last_heard = std::chrono::steady_clock::now();
    auto last_ping = last_heard;
    while (alive()) {
        pollfd p{socket_.fd(), POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(kHeartbeatInterval.count() / 4));
        if (ready < 0 && errno != EINTR) {
            fail(status::kConnectionLost, std::strerror(errno), !closing_.load());
            return;
        }
        const auto now = std::chrono::steady_clock::now();
        if (sending_.load()) last_heard = now;  // a long send is not silence
        if (ready > 0) {
            const ssize_t got = ::recv(socket_.fd(), frames.buffer(kReadChunk), kReadChunk, 0);
            if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) {
                fail(status::kConnectionLost, got == 0 ? "the controller closed the connection" : std::strerror(errno),
                     !closing_.load());
                return;
            }
            if (got > 0) {
                last_heard = now;
                frames.consumed(static_cast<std::size_t>(got));
                try {
                    while (auto message = frames.next()) handle(std::move(*message));
                } catch (const tolv_wire::FrameError& e) {
                    fail(e.status(), e.what(), !closing_.load());
                    return;
                } catch (const tolv_wire::DecodeError& e) {
                    fail(status::kProtocolError, std::string("not a MessagePack-RPC message: ") + e.what(),
                         !closing_.load());
                    return;
                }
            }
        }
        if (now - last_heard >= kHeartbeatTimeout) {
            fail(status::kConnectionLost, "the controller stopped answering", !closing_.load());
            return;
        }
        if (now - last_heard >= kHeartbeatInterval && now - last_ping >= kHeartbeatInterval) {
            send_ping();
            last_ping = now;
        }
    }
}

void Link::send_ping() {
    // A writer busy with a request produces traffic too; the ping is skipped
    // rather than wait behind it.
    std::unique_lock<std::mutex> lock(write_mutex_, std::try_to_lock);
    if (!lock.owns_lock()) return;
    tolv_wire::Buffer ping;
    tolv_wire::write_request(ping, next_msgid(), "ping");
    if (!socket_.send_all(ping.data(), ping.size())) {
        lock.unlock();
        fail(status::kConnectionLost, "sending failed", !closing_.load());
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
            std::lock_guard<std::mutex> lock(pending_mutex_);
            auto entry = pending_.find(response->msgid);
            if (entry == pending_.end() || entry->second.done) return;  // a ping's, or one whose caller gave up
            entry->second.done = true;
            entry->second.reply = std::move(reply);
        }
        answered_.notify_all();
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
