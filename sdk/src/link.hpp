#pragma once
// One TCP connection to a controller: sends requests, matches responses to
// them, and passes notifications to the Notifier.
//
// The reader thread owns the socket's input. It decodes messages, hands each
// response to the caller waiting for it and each notification to the
// Notifier's queue, and keeps the link alive: after kHeartbeatInterval
// without any byte from the peer it sends a ping, and after
// kHeartbeatTimeout of silence it declares the link lost. Time spent sending
// a request does not count as silence: a large one may take a while to go
// out. The reader never calls user code, so joining it is always quick.
//
// Shutdown: close() (also run by the destructor) ends the link, wakes the
// reader by shutting the socket down and joins it. A link that failed on its
// own (peer gone, protocol violation) has ended its pending requests, posted
// event::kConnectionLost and stopped its reader already.
#include <msgpack.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "notifier.hpp"
#include "socket.hpp"
#include "tolv_wire/codec.hpp"

namespace tolv_interface {

// The outcome of one request.
struct Reply {
    int status = 0;                   // kOk, or why there is no result
    std::string detail;               // the controller's text for an error response
    msgpack::object_handle message;   // keeps `result` alive
    const msgpack::object* result = nullptr;
};

class Link {
public:
    static constexpr std::chrono::milliseconds kHeartbeatInterval{1000};
    static constexpr std::chrono::milliseconds kHeartbeatTimeout{5000};

    Link(net::Socket socket, std::shared_ptr<Notifier> notifier);
    ~Link();
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    bool alive() const { return alive_.load(); }
    bool logged_in() const { return alive() && logged_in_.load(); }
    void set_logged_in(bool value) { logged_in_.store(value); }

    uint32_t next_msgid() { return next_msgid_.fetch_add(1); }

    // Sends one encoded request (with `msgid`) and waits for its response
    // until `timeout`. Never waits for a handler.
    Reply exchange(uint32_t msgid, const tolv_wire::Buffer& request, std::chrono::milliseconds timeout);

    // Ends the link from this side; no kConnectionLost event. Idempotent.
    void close();

private:
    struct Pending {
        bool done = false;
        Reply reply;
    };

    void read_loop();
    void handle(msgpack::object_handle message);
    void handle_notification(std::string_view method, const msgpack::object& params);
    void send_ping();
    // Ends the link once: ends every pending request with `status`, and,
    // unless the link is being closed on purpose, reports the loss.
    void fail(int status, const std::string& reason, bool report);

    net::Socket socket_;
    std::shared_ptr<Notifier> notifier_;
    std::atomic<bool> alive_{true};
    std::atomic<bool> logged_in_{false};
    std::atomic<bool> closing_{false};
    std::atomic<uint32_t> next_msgid_{1};

    std::mutex write_mutex_;  // one message at a time on the socket
    std::atomic<bool> sending_{false};

    std::mutex pending_mutex_;
    std::condition_variable answered_;
    std::map<uint32_t, Pending> pending_;
    int end_status_ = 0;  // why the link ended, for requests that start afterwards

    std::thread reader_;
};

}  // namespace tolv_interface
