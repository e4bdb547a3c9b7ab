#pragma once
// One client connection: reads requests on the server's I/O thread, passes
// each to the RequestSink, and writes responses and notifications in order.
//
// Threads: reading, closing and every asio operation on the socket happen on
// the I/O thread. send() may be called from any thread: whoever sends writes
// to the socket at once when nothing is queued before it (without a thread
// switch), under the session's mutex, so one writer at a time and in order;
// what the socket does not take is queued and written by the I/O thread as
// the socket becomes writable, everything queued in one system call.
// Lock order: a session's mutex before the ControllerQueue's (on_backlog).
// The last reference to a session may go on any thread: the server keeps one
// until on_closed, so by then the socket is closed and nothing is pending.
//
// Flow control, so that a client cannot make the simulator hold unbounded
// memory:
//   - requests in progress: at kMaxRequestsInFlight the session stops
//     reading until some finish; at kMaxBytesInFlight it reads on only
//     while what it holds of the next message fits the free allowance of the
//     ReceiveBudget, so a ping behind a large request is still answered at
//     once while a second large request waits for the first;
//   - unsent bytes: from kBacklogBytes the session stops reading and tells
//     its sink (on_backlog), which holds back its controller operations;
//     past kMaxQueuedBytes (only notifications grow it that far) the client
//     is disconnected;
//   - partly received messages draw on the shared ReceiveBudget; a session
//     that cannot claim waits, at most kMaxBudgetWait in all for one large
//     message, then disconnects. Claims that succeed in between do not
//     restart that time: peers that stopped sending (or closed, which a
//     session that does not read cannot see) would otherwise trickle ahead
//     as each other's claims come free and keep their memory for longer.
#include <asio.hpp>

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "receive_budget.hpp"
#include "tolv_wire/codec.hpp"
#include "tolv_wire/frame_reader.hpp"
#include "tolv_wire/message.hpp"

namespace tolv_sim {

class Session;

// Where a session sends what it receives.
class RequestSink {
public:
    virtual ~RequestSink() = default;
    // I/O thread. `message` owns the memory that `request` points into; the
    // request counts as in progress until the last copy of `message` is gone.
    virtual void on_request(const std::shared_ptr<Session>& session, const tolv_wire::Request& request,
                            const std::shared_ptr<msgpack::object_handle>& message) = 0;
    // I/O thread; once per session.
    virtual void on_closed(Session& session, const std::string& reason) = 0;
    // Any thread, under the session's mutex: the unsent bytes rose to
    // kBacklogBytes (true) or fell below it again (false).
    virtual void on_backlog(const Session& session, bool backlogged) = 0;
};

class Session : public std::enable_shared_from_this<Session> {
public:
    using Message = std::shared_ptr<const tolv_wire::Buffer>;

    static constexpr std::size_t kMaxRequestsInFlight = 64;
    static constexpr std::size_t kMaxBytesInFlight = 1024u * 1024u;
    static constexpr std::size_t kBacklogBytes = 1024u * 1024u;
    static constexpr std::size_t kMaxQueuedBytes = 128u * 1024u * 1024u;
    static constexpr std::chrono::seconds kMaxBudgetWait{10};

    Session(asio::ip::tcp::socket socket, uint64_t id, RequestSink& sink, ReceiveBudget& budget);
    ~Session();

    // I/O thread.
    void start();
    // Any thread.
    void send(Message message);
    void send_all(const std::vector<Message>& messages);
    void send_raw(const std::string& bytes);
    // I/O thread. Idempotent; on_closed is called once, on the first call.
    void close(const std::string& reason);

    uint64_t id() const { return id_; }
    // The client's IP address as text; empty if it could not be read.
    const std::string& peer_address() const { return peer_address_; }
    bool open() const;
    // I/O thread.
    bool logged_in() const { return logged_in_; }
    void set_logged_in(bool value) { logged_in_ = value; }

private:
    // I/O thread.
    void receive();
    bool take_one_request();
    void read_more();
    void wait_for_budget();
    // Any thread.
    void request_finished(std::size_t bytes);
    void close_later(const std::string& reason);

    // With mutex_ held.
    bool must_wait() const;
    void queue(Message message);
    void flush();
    void note_backlog();
    void resume_reading_if_paused();

    asio::ip::tcp::socket socket_;
    const uint64_t id_;
    std::string peer_address_;
    RequestSink& sink_;
    ReceiveBudget& budget_;
    asio::steady_timer budget_timer_;

    // I/O thread only.
    std::unique_ptr<tolv_wire::FrameReader> frames_;  // freed before the memory is given back
    std::chrono::steady_clock::time_point budget_wait_started_;
    bool waiting_for_budget_ = false;
    bool logged_in_ = false;

    mutable std::mutex mutex_;
    bool open_ = true;
    bool write_failed_ = false;
    std::deque<Message> outbox_;
    std::size_t front_offset_ = 0;  // bytes of outbox_.front() already written
    std::size_t queued_bytes_ = 0;
    bool waiting_writable_ = false;
    bool backlogged_ = false;
    bool reading_paused_ = false;
    bool large_message_received_ = false;  // at least the free allowance of the next message is in
    std::size_t requests_in_flight_ = 0;
    std::size_t bytes_in_flight_ = 0;
    // Bytes at most held of received messages and queued to send, for giving
    // memory back at the end (memory_release.hpp).
    std::size_t largest_held_ = 0;
    std::size_t largest_queued_ = 0;
};

}  // namespace tolv_sim
