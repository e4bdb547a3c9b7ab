#pragma once
// One TCP connection to a controller: sends requests, matches responses to
// them, and passes notifications to the Notifier.
//
// Input. One thread at a time owns the socket's input: it alone reads,
// decodes, hands each response to the caller waiting for it and each
// notification to the Notifier's queue, in stream order. A caller waiting
// for its answer takes the input whenever nobody holds it and reads its
// answer itself: a round trip then wakes the caller once, as a plain
// request and reply would. The reader thread holds the input while no
// caller wants it, so that events, late answers and a closed stream are
// noticed between calls. Ownership changes under mutex_; a caller that
// finds the reader thread holding the input raises reader_wake_, and the
// reader gives the input up at once. The reader takes it back only after
// kReaderStandOff without any caller, so calls made back to back never
// wake it. Every wait for the input is bounded by the caller's deadline.
//
// Liveness. The reader thread also keeps the link alive, whoever reads:
// after kHeartbeatInterval without any byte from the peer it sends a ping,
// and after kHeartbeatTimeout in which the peer neither sent a byte nor
// took one of a request, it declares the link lost. A large request that
// the peer keeps reading is not silence; one that the peer stopped reading
// is. The reader never calls user code, so joining it is always quick.
//
// Sending. The request time-out bounds the whole exchange, the wait to send
// and the sending included. A request that could not start in time ends
// with kTimeout and leaves the link as it was; one cut short leaves part of
// a message on the stream, so it ends with kTimeout and the link is lost.
//
// Shutdown: close() (also run by the destructor) ends the link, wakes every
// thread in poll() by shutting the socket down and joins the reader. A link
// that failed on its own (peer gone, protocol violation, time-out in the
// middle of a request) has ended its pending requests, posted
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
#include "tolv_wire/frame_reader.hpp"
#include "turn_lock.hpp"
#include "wake_signal.hpp"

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
    using Clock = std::chrono::steady_clock;

    static constexpr std::chrono::milliseconds kHeartbeatInterval{1000};
    static constexpr std::chrono::milliseconds kHeartbeatTimeout{5000};
    // The reader thread's longest wait: how often it looks at the heartbeat.
    static constexpr std::chrono::milliseconds kReaderTick{kHeartbeatInterval / 4};
    // How long after a caller last wanted the input the reader thread takes
    // it back: an event arriving between calls waits at most this long.
    static constexpr std::chrono::milliseconds kReaderStandOff{2};

    // Throws std::system_error if the reader thread or its wake-up cannot
    // be made.
    Link(net::Socket socket, std::shared_ptr<Notifier> notifier);
    ~Link();
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    bool alive() const { return alive_.load(); }
    bool logged_in() const { return alive() && logged_in_.load(); }
    void set_logged_in(bool value) { logged_in_.store(value); }

    uint32_t next_msgid() { return next_msgid_.fetch_add(1); }

    // Sends one encoded request (with `msgid`) and waits for its response,
    // all within `timeout`. Never waits for a handler.
    Reply exchange(uint32_t msgid, const tolv_wire::Buffer& request, std::chrono::milliseconds timeout);

    // Ends the link from this side; no kConnectionLost event. Idempotent.
    void close();

private:
    struct Pending {
        bool done = false;
        Reply reply;
    };
    enum class InputOwner { kNobody, kReader, kCaller };
    enum class Written {
        kSent,
        kNotStarted,  // the deadline passed before the first byte: the stream is intact
        kCutShort,    // the deadline passed in the middle: the link has been failed
        kFailed,      // the stream broke or the link had ended
    };

    // Sending, with write_turn_ held.
    Written write_locked(const tolv_wire::Buffer& message, Clock::time_point deadline, bool is_request);
    void send_ping();

    // Waits for the answer to `msgid`, reading it whenever the input is free.
    Reply await_reply(uint32_t msgid, Clock::time_point deadline);
    Reply take_reply(uint32_t msgid);
    // With mutex_ held: a caller is about to want the input.
    void claim_input_soon_locked(Clock::time_point now);
    bool reader_may_read_locked(Clock::time_point now) const;

    // By the owner of the input only: waits up to `limit` for bytes (or the
    // wake signal), reads what has arrived and handles every complete
    // message; fails the link when the stream ends or breaks.
    void read_input(std::chrono::milliseconds limit, bool wake_on_signal);
    void handle(msgpack::object_handle message);
    void handle_notification(std::string_view method, const msgpack::object& params);

    void reader_loop();
    // Sends a ping, or declares the link lost, as the heartbeat says.
    void keep_alive();
    // Ends the link once: ends every pending request with `status`, and,
    // unless the link is being closed on purpose, reports the loss.
    void fail(int status, const std::string& reason);

    net::Socket socket_;
    std::shared_ptr<Notifier> notifier_;
    std::atomic<bool> alive_{true};
    std::atomic<bool> logged_in_{false};
    std::atomic<bool> closing_{false};
    std::atomic<uint32_t> next_msgid_{1};

    TurnLock write_turn_;  // one message at a time on the socket

    // Heartbeat clocks, as Clock ticks: the last byte from the peer and the
    // last bytes of a request that the peer took.
    std::atomic<Clock::rep> last_heard_;
    std::atomic<Clock::rep> last_request_progress_;
    Clock::time_point last_ping_;  // the reader thread's own

    tolv_wire::FrameReader frames_;  // the input owner's only
    net::WakeSignal reader_wake_;

    std::mutex mutex_;  // guards everything below
    std::condition_variable caller_cv_;  // an answer came, the input became free, or the link ended
    std::condition_variable reader_cv_;  // the link ended
    std::map<uint32_t, Pending> pending_;
    int end_status_ = 0;  // why the link ended, for requests that start afterwards
    InputOwner input_owner_ = InputOwner::kNobody;
    int callers_reading_ = 0;  // callers that sent their request and wait for its answer
    Clock::time_point last_caller_want_;
    bool reader_woken_ = false;  // reader_wake_ raised since the reader took the input

    std::thread reader_;
};

}  // namespace tolv_interface
