#pragma once
// One client connection on the server's I/O thread: reads requests, passes
// each to the RequestSink, and writes responses and notifications in order.
// Every member runs on the I/O thread.
#include <asio.hpp>

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "tolv_wire/codec.hpp"
#include "tolv_wire/frame_reader.hpp"
#include "tolv_wire/message.hpp"

namespace tolv_sim {

class Session;

// Where a session sends what it receives.
class RequestSink {
public:
    virtual ~RequestSink() = default;
    // `message` owns the memory that `request` points into.
    virtual void on_request(const std::shared_ptr<Session>& session, const tolv_wire::Request& request,
                            const std::shared_ptr<msgpack::object_handle>& message) = 0;
    virtual void on_closed(Session& session, const std::string& reason) = 0;
};

class Session : public std::enable_shared_from_this<Session> {
public:
    using Message = std::shared_ptr<const tolv_wire::Buffer>;

    // Messages waiting to be written beyond this mean the client stopped
    // reading: it is disconnected.
    static constexpr std::size_t kMaxQueuedBytes = 128u * 1024u * 1024u;

    Session(asio::ip::tcp::socket socket, uint64_t id, RequestSink& sink);

    void start();
    void send(Message message);
    void send_raw(const std::string& bytes);
    // Idempotent; on_closed is called once, on the first call.
    void close(const std::string& reason);

    uint64_t id() const { return id_; }
    // The client's IP address as text; empty if it could not be read.
    const std::string& peer_address() const { return peer_address_; }
    bool open() const { return open_; }
    bool logged_in() const { return logged_in_; }
    void set_logged_in(bool value) { logged_in_ = value; }

private:
    void read_more();
    void take_messages();
    void write_next();

    asio::ip::tcp::socket socket_;
    uint64_t id_;
    std::string peer_address_;
    RequestSink& sink_;
    tolv_wire::FrameReader frames_;
    std::deque<Message> outbox_;
    std::size_t queued_bytes_ = 0;
    bool writing_ = false;
    bool open_ = true;
    bool logged_in_ = false;
};

}  // namespace tolv_sim
