#pragma once
// The client's side of one controller session: the current link, the login,
// the request time-out, the exception mode and the last status. TolvInterface
// sends every controller operation through call(); RpcClient's session
// members use the rest.
//
// Any thread may use it at any time. Nothing in it waits for an event or log
// handler: those run on the process's delivery threads (delivery_pool.hpp).
//
// In a child made by fork(), a connection inherited from the parent is not
// connected (link.hpp, Forks): its requests end with kNotConnected, and
// disconnect() or destruction leave the parent's connection as it is;
// connect() opens one of the child's own.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>

#include "link.hpp"
#include "notifier.hpp"
#include "tolv_interface/codes.hpp"
#include "tolv_wire/codec.hpp"
#include "tolv_wire/message.hpp"

namespace tolv_interface {

class Connection {
public:
    // Request time-out in milliseconds, until setRequestTimeout changes it.
    static constexpr int kDefaultTimeoutMs = 5000;
    static constexpr int kMaxTimeoutMs = 24 * 60 * 60 * 1000;

    Connection();
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // One controller operation: sends `method` with `args`, waits for the
    // answer and decodes it as Result. An int Result is the status code; for
    // any other Result a failure gives Result{} and errorCode() tells why.
    template <class Result, class... Args>
    Result call(const char* method, const Args&... args) {
        Reply reply = request([&](tolv_wire::Buffer& out, uint32_t msgid) {
            tolv_wire::write_request(out, msgid, method, args...);
        });
        return finish<Result>(method, reply);
    }

    int connect(const std::string& ip, int port);
    int disconnect();
    bool connected() const;
    int login(const std::string& username, const std::string& password);
    int logout();
    bool logged_in() const;
    int set_request_timeout(int timeout_ms);
    int set_exception_free(bool enable);
    int last_error() const { return last_error_.load(); }
    void set_event_handler(EventHandler handler) { notifier_->set_event_handler(std::move(handler)); }
    void set_log_handler(LogHandler handler) { notifier_->set_log_handler(std::move(handler)); }

private:
    using Encoder = std::function<void(tolv_wire::Buffer& out, uint32_t msgid)>;

    std::shared_ptr<Link> current_link() const;
    // Encodes and sends one request on the current link and waits for it.
    // `sensitive` requests (credentials) are wiped from memory afterwards.
    Reply request(const Encoder& encode, bool sensitive = false);

    template <class Result>
    Result finish(const char* method, Reply& reply) {
        if (reply.status == status::kOk) {
            Result value{};
            if (decode_result(reply, value)) {
                if constexpr (std::is_same_v<Result, int>) {
                    report(value, method, {});
                } else {
                    report(status::kOk, method, {});
                }
                return value;
            }
        }
        report(reply.status, method, reply.detail);
        if constexpr (std::is_same_v<Result, int>) {
            return reply.status;
        } else {
            return Result{};
        }
    }

    // Decodes the result; a result of the wrong shape turns the reply into a
    // protocol error.
    template <class Result>
    static bool decode_result(Reply& reply, Result& value) {
        try {
            // The reply is decoded once: its map cells, received apart, become the result's.
            const tolv_wire::AdoptBinaries adopt;
            tolv_wire::decode(*reply.result, value);
            return true;
        } catch (const tolv_wire::DecodeError& e) {
            reply.status = status::kProtocolError;
            reply.detail = std::string("result ") + e.what();
            return false;
        }
    }

    // Records `status` for errorCode(); in exception mode a failure throws.
    // Returns `status`.
    int report(int status, const char* operation, const std::string& detail);

    std::shared_ptr<Notifier> notifier_;
    std::atomic<int> timeout_ms_{kDefaultTimeoutMs};
    std::atomic<bool> exception_free_{true};
    std::atomic<int> last_error_{status::kOk};

    std::mutex session_mutex_;  // one connect or disconnect at a time
    mutable std::mutex link_mutex_;
    std::shared_ptr<Link> link_;
};

}  // namespace tolv_interface
