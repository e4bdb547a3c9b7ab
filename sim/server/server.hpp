#pragma once
// One vehicle's network server: accepts its clients on its port, answers
// their requests through its RequestRouter and pushes its controller's
// events and log lines to every logged-in client of it.
//
// Threads: none of its own. Everything runs on the threads of the
// ServerRuntime it shares with the other vehicles' servers
// (server_runtime.hpp): its sessions' reading and the router on the I/O
// thread, its controller operations on the controller thread, its steps on
// the tick thread. close() ends its sessions on the I/O thread; the Fleet
// (fleet.hpp) starts and stops the threads.
// Everything else reaches the I/O thread by posting work to it; events and
// log lines in batches (notification_queue.hpp).
#include <asio.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "controller_host.hpp"
#include "credentials.hpp"
#include "journal.hpp"
#include "notification_queue.hpp"
#include "request_router.hpp"
#include "script_book.hpp"
#include "server_runtime.hpp"
#include "session.hpp"

namespace tolv_sim {

struct ServerOptions {
    std::string host = "127.0.0.1";
    uint16_t port = 0;
    ControllerOptions controller;
    bool verbose = false;  // also print the controller's log lines, from `log_source`
    std::string log_source = "controller";
    bool test_control = false;
    uint16_t control_port = 0;  // of the test-control port; 0: a free one
    bool journal_secrets = false;  // journal the controller's secrets (journal_secrets.hpp)
};

class Server : private RequestSink {
public:
    // Binds the listening socket (std::system_error if it cannot) and makes
    // the controller (whatever its constructor throws); adds it to the
    // runtime's tick thread, which must not run yet.
    Server(ServerRuntime& runtime, ServerOptions options, Credentials credentials);
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    asio::ip::tcp::endpoint endpoint() const { return endpoint_; }
    const ServerOptions& options() const { return options_; }

    // I/O thread (or before it runs): starts accepting clients.
    void start();
    // I/O thread: stops accepting and closes every session. Idempotent.
    void close();

    // Thread-safe: pushed to every logged-in client, in call order.
    void broadcast_event(int code);
    void broadcast_log(int level, const std::optional<std::string>& file, int line, const std::string& text);

    // Thread-safe: `count` notifications made by make(i), i = 0..count-1,
    // `interval` apart (all at once for zero), without blocking the caller.
    void emit_series(std::size_t count, std::chrono::milliseconds interval,
                     std::function<std::shared_ptr<const tolv_wire::Buffer>(std::size_t)> make);

    // Thread-safe: [{"id", "logged_in", "priority"}] of the connected clients.
    nlohmann::json describe_clients();

    // Null unless test control is on.
    Journal* journal() { return journal_.get(); }
    ScriptBook* scripts() { return scripts_.get(); }

private:
    void accept_next();
    void fan_out(const std::vector<Session::Message>& messages);
    void on_request(const std::shared_ptr<Session>& session, const tolv_wire::Request& request,
                    const std::shared_ptr<msgpack::object_handle>& message) override;
    void on_closed(Session& session, const std::string& reason) override;
    void on_backlog(const Session& session, bool backlogged) override;

    ServerOptions options_;
    ServerRuntime& runtime_;
    asio::io_context& io_;
    asio::ip::tcp::acceptor acceptor_;
    asio::ip::tcp::endpoint endpoint_;
    NotificationQueue notifications_;
    std::unique_ptr<Journal> journal_;
    std::unique_ptr<ScriptBook> scripts_;
    std::unique_ptr<ControllerHost> host_;
    std::unique_ptr<RequestRouter> router_;
    std::map<uint64_t, std::shared_ptr<Session>> sessions_;  // I/O thread only
};

// Notification messages (docs/protocol.md).
std::shared_ptr<const tolv_wire::Buffer> event_notification(int code);
std::shared_ptr<const tolv_wire::Buffer> log_notification(int level, const std::optional<std::string>& file, int line,
                                                          const std::string& text);

}  // namespace tolv_sim
