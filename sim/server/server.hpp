#pragma once
// tolv-sim's network server: accepts clients, answers their requests through
// the RequestRouter and pushes the controller's events and log lines to every
// logged-in client.
//
// Threads:
//   I/O thread   runs every session's reading and the router; started by
//                start(), ended by stop(), which closes all sessions first.
//   controller thread  runs the controller operations of the requests
//                (controller_queue.hpp, owned by the RequestRouter) and
//                writes their answers; stop() ends it last.
//   tick thread  owned by the ControllerHost (controller_host.hpp).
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
#include "receive_budget.hpp"
#include "request_router.hpp"
#include "script_book.hpp"
#include "session.hpp"

namespace tolv_sim {

struct ServerOptions {
    std::string host = "127.0.0.1";
    uint16_t port = 0;
    std::string data_dir;
    std::optional<tolv_interface::Pose2d> start_pose;  // default: the controller's own choice
    double tick_hz = 20.0;
    double time_scale = 1.0;
    bool verbose = false;     // also print the controller's log lines
    bool test_control = false;
    bool journal_secrets = false;  // journal the controller's secrets (journal_secrets.hpp)
};

class Server : private RequestSink {
public:
    // Binds the listening socket; throws std::system_error if it cannot.
    Server(const ServerOptions& options, Credentials credentials);
    ~Server() override;
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    asio::ip::tcp::endpoint endpoint() const { return endpoint_; }

    void start();
    // Idempotent; returns when the I/O and tick threads have ended.
    void stop();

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
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> keep_running_;
    asio::ip::tcp::acceptor acceptor_;
    asio::ip::tcp::endpoint endpoint_;
    ReceiveBudget receive_budget_;  // I/O thread only
    NotificationQueue notifications_;
    std::unique_ptr<Journal> journal_;
    std::unique_ptr<ScriptBook> scripts_;
    std::unique_ptr<ControllerHost> host_;
    std::unique_ptr<RequestRouter> router_;
    std::map<uint64_t, std::shared_ptr<Session>> sessions_;  // I/O thread only
    uint64_t next_session_id_ = 1;
    std::thread io_thread_;
    bool stopped_ = false;
};

// Notification messages (docs/protocol.md).
std::shared_ptr<const tolv_wire::Buffer> event_notification(int code);
std::shared_ptr<const tolv_wire::Buffer> log_notification(int level, const std::optional<std::string>& file, int line,
                                                          const std::string& text);

}  // namespace tolv_sim
