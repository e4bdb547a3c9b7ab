#include "server.hpp"

#include <future>
#include <stdexcept>

#include "memory_release.hpp"
#include "server_log.hpp"
#include "tolv_wire/message.hpp"

namespace tolv_sim {

namespace {
// Room for a notification's envelope and numbers: a flood of events queues
// thousands of them, which should not take the codec's default 8 KiB each.
constexpr std::size_t kNotificationEnvelopeBytes = 64;
}  // namespace

std::shared_ptr<const tolv_wire::Buffer> event_notification(int code) {
    auto message = std::make_shared<tolv_wire::Buffer>(kNotificationEnvelopeBytes);
    tolv_wire::write_notification(*message, "event", code);
    return message;
}

std::shared_ptr<const tolv_wire::Buffer> log_notification(int level, const std::optional<std::string>& file, int line,
                                                          const std::string& text) {
    // Sized for the texts as well, so that a long line need not make the buffer grow: a text of
    // 100 bytes and a file name of 20 reserve 184.
    auto message = std::make_shared<tolv_wire::Buffer>(kNotificationEnvelopeBytes + text.size() +
                                                       (file ? file->size() : 0));
    tolv_wire::Packer p(*message);
    // The three elements are the message type, the method name and its parameters.
    p.pack_array(3);
    tolv_wire::encode(p, static_cast<uint8_t>(tolv_wire::kNotification));
    tolv_wire::write_text(p, "log");
    p.pack_array(4);
    tolv_wire::encode(p, level);
    // A missing file is packed as nil and not left out, as the array has announced four elements
    // and line must stay the third.
    if (file) {
        tolv_wire::encode(p, *file);
    } else {
        p.pack_nil();
    }
    tolv_wire::encode(p, line);
    tolv_wire::encode(p, text);
    return message;
}

namespace {

// A listening socket on host:port, as asio's acceptor constructor makes it;
// a refusal names the address and port, which the system's text ("bind:
// Address already in use") leaves out, and a fleet has many of them.
asio::ip::tcp::acceptor listening_acceptor(asio::io_context& io, const std::string& host, uint16_t port) {
    const asio::ip::tcp::endpoint endpoint(asio::ip::make_address(host), port);
    asio::ip::tcp::acceptor acceptor(io);
    asio::error_code error;
    acceptor.open(endpoint.protocol(), error);
    if (!error) acceptor.set_option(asio::socket_base::reuse_address(true), error);
    if (!error) acceptor.bind(endpoint, error);
    if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
    if (error) {
        const std::string address = endpoint.address().is_v6() ? "[" + host + "]" : host;
        throw std::runtime_error("cannot listen on " + address + ":" + std::to_string(port) + ": " + error.message());
    }
    return acceptor;
}

}  // namespace

Server::Server(ServerRuntime& runtime, ServerOptions options, Credentials credentials)
    : options_(std::move(options)),
      runtime_(runtime),
      io_(runtime.io),
      acceptor_(listening_acceptor(io_, options_.host, options_.port)),
      notifications_(io_, [this](const std::vector<Session::Message>& messages) { fan_out(messages); }) {
    keep_large_buffers_for_reuse();
    endpoint_ = acceptor_.local_endpoint();
    if (options_.test_control) {
        journal_ = std::make_unique<Journal>(options_.journal_secrets);
        scripts_ = std::make_unique<ScriptBook>();
    }
    ControllerSinks sinks;
    sinks.event = [this](int code) { broadcast_event(code); };
    sinks.log = [this](int level, const std::string& file, int line, const std::string& text) {
        if (options_.verbose) server_log(options_.log_source.c_str(), text);
        broadcast_log(level, file.empty() ? std::nullopt : std::optional<std::string>(file), line, text);
    };
    host_ = std::make_unique<ControllerHost>(options_.controller, std::move(sinks));
    router_ = std::make_unique<RequestRouter>(io_, *host_, runtime.controller, notifications_, std::move(credentials),
                                              journal_.get(), scripts_.get());
    runtime.ticks.add(*host_);
}

void Server::start() { accept_next(); }

void Server::close() {
    asio::error_code ignored;
    acceptor_.close(ignored);
    // The map is emptied before the sessions are closed: if closing leads back to on_closed, its
    // erase meets the empty map and not the one being walked. A second call finds nothing to
    // close.
    auto sessions = std::move(sessions_);
    sessions_.clear();
    for (auto& [id, session] : sessions) session->close("the simulator is stopping");
}

void Server::accept_next() {
    acceptor_.async_accept([this](const asio::error_code& error, asio::ip::tcp::socket socket) {
        if (error) {
            // Closing the acceptor aborts the pending accept, which ends the chain here. After any
            // other error accepting goes on, so one failed connection does not stop the server.
            if (error != asio::error::operation_aborted) {
                server_log("warning", "accept failed: " + error.message());
                accept_next();
            }
            return;
        }
        // Drawn from the shared runtime, so ids differ between all its servers; the controller
        // queue they share tells clients apart by this number.
        const uint64_t id = runtime_.next_session_id++;
        asio::error_code ignored;
        // The peer may be gone already. With an error code the call yields an empty endpoint for
        // the log line instead of throwing out of the handler.
        const auto peer = socket.remote_endpoint(ignored);
        server_log("info", "client " + std::to_string(id) + " connected from " + peer.address().to_string() + ":" +
                               std::to_string(peer.port()));
        auto session = std::make_shared<Session>(std::move(socket), id, static_cast<RequestSink&>(*this),
                                                 runtime_.receive_budget);
        // Registered before it starts, so that on_closed finds the entry however early the session
        // ends.
        sessions_[id] = session;
        session->start();
        accept_next();
    });
}

void Server::on_request(const std::shared_ptr<Session>& session, const tolv_wire::Request& request,
                        const std::shared_ptr<msgpack::object_handle>& message) {
    router_->handle(session, request, message);
}

void Server::on_closed(Session& session, const std::string& reason) {
    server_log("info", "client " + std::to_string(session.id()) + " disconnected: " + reason);
    router_->session_ended(session);
    // Comes last, since the map may hold one of the last references to the session that the lines
    // above still use.
    sessions_.erase(session.id());
}

void Server::on_backlog(const Session& session, bool backlogged) { router_->hold(session, backlogged); }

void Server::fan_out(const std::vector<Session::Message>& messages) {
    for (const auto& [id, session] : sessions_) {
        // A client that has not logged in misses these messages for good; nothing is kept for its
        // later login.
        if (session->logged_in()) session->send_all(messages);
    }
}

void Server::broadcast_event(int code) { notifications_.push(event_notification(code)); }

void Server::broadcast_log(int level, const std::optional<std::string>& file, int line, const std::string& text) {
    notifications_.push(log_notification(level, file, line, text));
}

namespace {

// Sends a series of notifications from the I/O thread, a batch per turn (or
// one per interval) so that requests keep being answered in between.
struct Series : std::enable_shared_from_this<Series> {
    static constexpr std::size_t kBatch = 1000;

    asio::io_context& io;
    std::function<void(const std::vector<Session::Message>&)> fan_out;
    std::function<std::shared_ptr<const tolv_wire::Buffer>(std::size_t)> make;
    std::size_t count;
    std::chrono::milliseconds interval;
    std::size_t next = 0;
    // Built from io, so it has to stay declared after it.
    asio::steady_timer timer{io};

    Series(asio::io_context& io_context, std::function<void(const std::vector<Session::Message>&)> send,
           std::function<std::shared_ptr<const tolv_wire::Buffer>(std::size_t)> maker, std::size_t total,
           std::chrono::milliseconds pause)
        : io(io_context), fan_out(std::move(send)), make(std::move(maker)), count(total), interval(pause) {}

    // Sends one batch and arms the timer for the next. A count of 2500 without an interval goes
    // out as 1000, 1000 and 500; with an interval each step sends a single message.
    void step() {
        const std::size_t batch_size = interval.count() == 0 ? kBatch : 1;
        std::vector<Session::Message> batch;
        for (std::size_t i = 0; i < batch_size && next < count; ++i) batch.push_back(make(next++));
        fan_out(batch);
        if (next >= count) return;
        // Even a zero interval goes through the timer, which returns control to the I/O thread
        // between batches.
        timer.expires_after(interval);
        // The waiting handler is what keeps the series alive once the first step has returned.
        // When no step is armed any more, the last reference goes and the series is freed.
        timer.async_wait([self = shared_from_this()](const asio::error_code& error) {
            if (!error) self->step();
        });
    }
};

}  // namespace

void Server::emit_series(std::size_t count, std::chrono::milliseconds interval,
                         std::function<std::shared_ptr<const tolv_wire::Buffer>(std::size_t)> make) {
    // Calls fan_out directly and bypasses notifications_, so pending() does not report these
    // messages. make runs on the I/O thread, not on the caller's.
    auto series = std::make_shared<Series>(
        io_, [this](const std::vector<Session::Message>& messages) { fan_out(messages); }, std::move(make),
        count, interval);
    asio::post(io_, [series] { series->step(); });
}

// Has the I/O thread take the snapshot and waits up to 5 seconds for it, then settles for an empty
// array. It must be called from another thread: the I/O thread would be waiting for work that only
// it can do.
nlohmann::json Server::describe_clients() {
    // Shared: if the wait below gives up, the posted work still has it.
    auto described = std::make_shared<std::promise<nlohmann::json>>();
    auto result = described->get_future();
    asio::post(io_, [this, described] {
        nlohmann::json clients = nlohmann::json::array();
        const auto holder = router_->priority_holder();
        for (const auto& [id, session] : sessions_) {
            // With no holder the optional is empty and equals no id, so every client shows false.
            clients.push_back({{"id", id}, {"logged_in", session->logged_in()}, {"priority", holder == id}});
        }
        described->set_value(std::move(clients));
    });
    // The I/O thread answers within a turn; a stopped server does not.
    if (result.wait_for(std::chrono::seconds(5)) != std::future_status::ready) return nlohmann::json::array();
    return result.get();
}

}  // namespace tolv_sim
