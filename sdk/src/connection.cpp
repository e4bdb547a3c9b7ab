#include "connection.hpp"

#include <cstring>
#include <system_error>

#include "failure.hpp"
#include "socket.hpp"
#include "tolv_wire/limits.hpp"

namespace tolv_interface {

namespace {
// A request's own bytes start in this much; large bodies are not among them.
constexpr std::size_t kRequestBufferBytes = 8 * 1024;
}  // namespace

Connection::Connection() : notifier_(Notifier::create()) {}

Connection::~Connection() {
    std::shared_ptr<Link> link;
    {
        std::lock_guard<std::mutex> lock(link_mutex_);
        link.swap(link_);
    }
    if (link) link->close();
    notifier_->stop();
}

std::shared_ptr<Link> Connection::current_link() const {
    std::lock_guard<std::mutex> lock(link_mutex_);
    return link_;
}

Reply Connection::request(const Encoder& encode, bool sensitive) {
    Reply reply;
    const auto link = current_link();
    if (!link || !link->alive()) {
        reply.status = status::kNotConnected;
        return reply;
    }
    // Sized up front so that growing the buffer leaves no stray copies of
    // sensitive content in freed memory.
    tolv_wire::Buffer buffer(sensitive ? 4096 : kRequestBufferBytes);
    // The request goes out before this call returns, while the caller's
    // arguments live: their map cells are sent from where they are.
    if (!sensitive) buffer.refer_to_large_bodies();
    const uint32_t msgid = link->next_msgid();
    encode(buffer, msgid);
    if (buffer.size() > tolv_wire::kMaxMessageBytes) {
        reply.status = status::kMessageTooLarge;
        reply.detail = "the request has " + std::to_string(buffer.size()) + " bytes";
    } else {
        reply = link->exchange(msgid, buffer, std::chrono::milliseconds(timeout_ms_.load()));
    }
    if (sensitive) ::explicit_bzero(buffer.data(), buffer.size());
    return reply;
}

int Connection::report(int code, const char* operation, const std::string& detail) {
    last_error_.store(code);
    if (code != status::kOk && !exception_free_.load()) throw_for_status(code, operation, detail);
    return code;
}

int Connection::connect(const std::string& ip, int port) {
    std::lock_guard<std::mutex> session(session_mutex_);
    std::shared_ptr<Link> previous = current_link();
    if (previous && previous->alive()) return report(status::kAlreadyConnected, "connect", {});

    const std::chrono::milliseconds timeout(timeout_ms_.load());
    net::Socket socket;
    const int outcome = net::connect_within(ip, port, timeout, socket);
    if (outcome != status::kOk) {
        return report(outcome, "connect", outcome == status::kInvalidArgument ? "expected a numeric IP address and a port 1..65535" : "");
    }
    std::shared_ptr<Link> link;
    try {
        link = Link::open(std::move(socket), notifier_);
    } catch (const std::system_error& e) {
        return report(status::kConnectFailed, "connect", e.what());  // no reactor thread or watch to be had
    }
    {
        std::lock_guard<std::mutex> lock(link_mutex_);
        link_ = link;
    }
    if (previous) previous->close();  // a link that had failed: the reactor watches it no more
    notifier_->post_log(log_level::kInfo, std::string(__FILE__), __LINE__,
                        "connected to " + ip + ":" + std::to_string(port));
    notifier_->post_event(event::kConnected);
    return report(status::kOk, "connect", {});
}

int Connection::disconnect() {
    std::lock_guard<std::mutex> session(session_mutex_);
    std::shared_ptr<Link> link;
    {
        std::lock_guard<std::mutex> lock(link_mutex_);
        link.swap(link_);
    }
    if (!link) return report(status::kNotConnected, "disconnect", {});
    const bool was_alive = link->alive();
    link->close();
    if (was_alive) {
        notifier_->post_log(log_level::kInfo, std::string(__FILE__), __LINE__, "disconnected");
        notifier_->post_event(event::kDisconnected);
    }
    return report(status::kOk, "disconnect", {});
}

bool Connection::connected() const {
    const auto link = current_link();
    return link && link->alive();
}

int Connection::login(const std::string& username, const std::string& password) {
    const auto link = current_link();
    Reply reply = request(
        [&](tolv_wire::Buffer& out, uint32_t msgid) { tolv_wire::write_request(out, msgid, "login", username, password); },
        /*sensitive=*/true);
    const int outcome = finish<int>("login", reply);  // throws in exception mode
    if (outcome == status::kOk && link) {
        link->set_logged_in(true);
        notifier_->post_log(log_level::kInfo, std::string(__FILE__), __LINE__, "logged in");
    } else if (outcome == status::kLoginRefused && link) {
        // The controller logs a connection out when it refuses a login.
        link->set_logged_in(false);
    }
    return outcome;
}

int Connection::logout() {
    const auto link = current_link();
    Reply reply = request([](tolv_wire::Buffer& out, uint32_t msgid) {
        tolv_wire::write_request(out, msgid, "logout");
    });
    // Whatever the answer, this side no longer counts as logged in.
    if (link) link->set_logged_in(false);
    return finish<int>("logout", reply);
}

bool Connection::logged_in() const {
    const auto link = current_link();
    return link && link->logged_in();
}

int Connection::set_request_timeout(int timeout_ms) {
    if (timeout_ms < 1 || timeout_ms > kMaxTimeoutMs) {
        return report(status::kInvalidArgument, "setRequestTimeout",
                      "the time-out is in milliseconds, 1.." + std::to_string(kMaxTimeoutMs));
    }
    timeout_ms_.store(timeout_ms);
    return report(status::kOk, "setRequestTimeout", {});
}

int Connection::set_exception_free(bool enable) {
    exception_free_.store(enable);
    return status::kOk;
}

}  // namespace tolv_interface
