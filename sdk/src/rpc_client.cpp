// The session members of RpcClient; the controller operations are in
// operations.cpp. Both go through the Connection.
#include "tolv_interface/rpc_client.hpp"

#include <stdexcept>

#include "connection.hpp"

namespace tolv_interface {

RpcClient::RpcClient(int options) {
    // Throwing from the constructor means that no client comes into being for a nonzero value such
    // as 1, so the caller has nothing to clean up.
    if (options != 0) throw std::invalid_argument("RpcClient: options are reserved and must be 0");
}

RpcClient::~RpcClient() = default;

// The handler is already this function's own copy, so it is moved on rather than copied again.
void RpcClient::setLogHandler(LogHandler handler) { connection().set_log_handler(std::move(handler)); }
// Neither the address nor the port is checked at this level, and the connection's result is
// returned unchanged.
int RpcClient::connect(const std::string& ip, int port) { return connection().connect(ip, port); }
int RpcClient::disconnect() { return connection().disconnect(); }
bool RpcClient::hasConnected() const { return connection().connected(); }
int RpcClient::login(const std::string& username, const std::string& password) {
    return connection().login(username, password);
}
int RpcClient::logout() { return connection().logout(); }
bool RpcClient::hasLogined() { return connection().logged_in(); }
// Zero and negative timeouts are passed on as they are; the returned code is the connection's
// answer.
int RpcClient::setRequestTimeout(int timeout_ms) { return connection().set_request_timeout(timeout_ms); }
void RpcClient::setEventHandler(EventHandler handler) { connection().set_event_handler(std::move(handler)); }
int RpcClient::setExceptionFree(bool enable) { return connection().set_exception_free(enable); }
int RpcClient::errorCode() const { return connection().last_error(); }

}  // namespace tolv_interface
