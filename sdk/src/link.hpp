#pragma once
// One TCP connection to a controller: sends requests, matches responses to
// them, and passes notifications to the client's Notifier.
//
// Input. One thread at a time owns the socket's input: it alone reads,
// decodes, hands each response to the caller waiting for it and each
// notification to the Notifier's queue, in stream order. A caller waiting
// for its answer takes the input whenever nobody holds it and reads its
// answer itself: a round trip then wakes the caller once, as a plain
// request and reply would. While no caller waits for an answer, the
// process's Reactor (reactor.hpp) watches the socket and reads what arrives
// between calls (events, late answers, the end of the stream) on its own
// thread; it holds the input only while it reads bytes that are there. The
// first caller that starts waiting disarms the reactor's watch and the last
// one to leave arms it again (both under mutex_), so the answers that
// callers read never wake the reactor. A caller that finds the reactor
// reading waits for it within the caller's deadline; the reactor never
// waits for anything while it holds the input.
//
// Liveness. The reactor also keeps the link alive, whoever reads, every
// Reactor::kTick: after kHeartbeatInterval without any byte from the peer it
// sends a ping, and after kHeartbeatTimeout in which the peer neither sent
// a byte nor took one of a request, it declares the link lost. A large
// request that the peer keeps reading is not silence, nor are bytes that
// arrived but wait unread while the reactor is busy with other links'
// input; a request that the peer stopped reading is. A silent peer is thus
// noticed within kHeartbeatTimeout plus one tick, each link on its own.
//
// Sending. The request time-out bounds the whole exchange, the wait to send
// and the sending included. A request that could not start in time ends
// with kTimeout and leaves the link as it was; one cut short leaves part of
// a message on the stream, so it ends with kTimeout and the link is lost.
//
// Shutdown: close() (also run by the destructor) ends the link, ends its
// registration with the reactor, and wakes every caller in poll() by
// shutting the socket down. Nothing is joined: a reactor callback in
// progress finds the link ended, and holds a reference to it meanwhile, so
// the last reference may be dropped on the reactor's thread. A link that
// failed on its own (peer gone, protocol violation, time-out in the middle
// of a request) has ended its pending requests and posted
// event::kConnectionLost already.
//
// Forks. In a child made by fork() an inherited link counts as ended
// (alive() is false, so no request is sent on it), and close() leaves the
// socket and the reactor's registration alone: both are still the parent's
// (forks.hpp). Destroying the link closes the child's descriptor only.
#include <msgpack.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "forks.hpp"
#include "notifier.hpp"
#include "reactor.hpp"
#include "socket.hpp"
#include "tolv_wire/codec.hpp"
#include "tolv_wire/frame_reader.hpp"
#include "turn_lock.hpp"

namespace tolv_interface {

// The outcome of one request.
struct Reply {
    int status = 0;                   // kOk, or why there is no result
    std::string detail;               // the controller's text for an error response
    msgpack::object_handle message;   // keeps `result` alive
    const msgpack::object* result = nullptr;
};

class Link final : public Reactor::Watcher {
public:
    using Clock = Reactor::Clock;

    static constexpr std::chrono::milliseconds kHeartbeatInterval{1000};
    static constexpr std::chrono::milliseconds kHeartbeatTimeout{5000};
    static_assert(Reactor::kTick <= kHeartbeatInterval / 4, "the heartbeat is looked at several times a second");

    // A link on `socket`, watched by the reactor. Throws std::system_error
    // if the reactor cannot be started or cannot watch the socket.
    static std::shared_ptr<Link> open(net::Socket socket, std::shared_ptr<Notifier> notifier);
    ~Link();
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    bool alive() const { return alive_.load() && !inherited(); }
    bool logged_in() const { return alive() && logged_in_.load(); }
    void set_logged_in(bool value) { logged_in_.store(value); }

    uint32_t next_msgid() { return next_msgid_.fetch_add(1); }

    // Sends one encoded request (with `msgid`) and waits for its response,
    // all within `timeout`. Never waits for a handler.
    Reply exchange(uint32_t msgid, const tolv_wire::Buffer& request, std::chrono::milliseconds timeout);

    // Ends the link from this side; no kConnectionLost event. Idempotent.
    void close();

    // The reactor's calls, on its thread; neither waits.
    void on_readable() override;
    // Sends a ping, or declares the link lost, as the heartbeat says.
    void on_tick(Clock::time_point now) override;

private:
    struct Pending {
        bool done = false;
        Reply reply;
    };
    enum class InputOwner { kNobody, kReactor, kCaller };
    enum class Written {
        kSent,
        kNotStarted,  // the deadline passed before the first byte: the stream is intact
        kCutShort,    // the deadline passed in the middle: the link has been failed
        kFailed,      // the stream broke or the link had ended
    };

    Link(net::Socket socket, std::shared_ptr<Notifier> notifier);

    // Opened in the parent of this process, before a fork.
    bool inherited() const { return generation_ != forks::generation(); }

    // Sending, with write_turn_ held.
    Written write_locked(const tolv_wire::Buffer& message, Clock::time_point deadline, bool is_request);
    void send_ping(Clock::time_point now);

    // Waits for the answer to `msgid`, reading it whenever the input is free.
    Reply await_reply(uint32_t msgid, Clock::time_point deadline);
    Reply take_reply(uint32_t msgid);
    // With mutex_ held: arms or disarms the reactor's watch of the input.
    void watch_input_locked(bool armed);

    // By a caller that owns the input: waits up to `limit` for bytes; true
    // when there are some (or the stream ended). Fails the link when the
    // wait breaks.
    bool wait_for_input(std::chrono::milliseconds limit);
    // By the owner of the input only: reads what has arrived, without
    // waiting, and handles every complete message; fails the link when the
    // stream ends or breaks.
    void read_available();
    void handle(msgpack::object_handle message);
    void handle_notification(std::string_view method, const msgpack::object& params);

    // Ends the link once: ends every pending request with `status`, ends
    // the reactor's watch, and, unless the link is being closed on purpose,
    // reports the loss.
    void fail(int status, const std::string& reason);

    const std::uint64_t generation_ = forks::generation();
    net::Socket socket_;
    std::shared_ptr<Notifier> notifier_;
    Reactor& reactor_;
    Reactor::Token watch_ = 0;  // set by open() under mutex_, then constant
    std::atomic<bool> alive_{true};
    std::atomic<bool> logged_in_{false};
    std::atomic<bool> closing_{false};
    std::atomic<uint32_t> next_msgid_{1};

    TurnLock write_turn_;  // one message at a time on the socket

    // Heartbeat clocks, as Clock ticks: the last byte from the peer and the
    // last bytes of a request that the peer took.
    std::atomic<Clock::rep> last_heard_;
    std::atomic<Clock::rep> last_request_progress_;
    Clock::time_point last_ping_;  // the reactor thread's own

    tolv_wire::FrameReader frames_;  // the input owner's only

    std::mutex mutex_;  // guards everything below
    std::condition_variable caller_cv_;  // an answer came, the input became free, or the link ended
    std::map<uint32_t, Pending> pending_;
    int end_status_ = 0;  // why the link ended, for requests that start afterwards
    InputOwner input_owner_ = InputOwner::kNobody;
    int callers_reading_ = 0;  // callers that sent their request and wait for its answer
    // The reactor's watch is armed, or reported input that the reactor has
    // not looked at yet; false: it reports nothing until armed.
    bool input_watched_ = false;
};

}  // namespace tolv_interface
