#include "tolv_interface/rpc_client.hpp"

#include "connection.hpp"

namespace tolv_interface {

RpcClient::RpcClient(int /*options*/) {}
RpcClient::~RpcClient() = default;

void RpcClient::setLogHandler(LogHandler) {}
int RpcClient::connect(const std::string&, int) { return status::kConnectFailed; }
int RpcClient::disconnect() { return status::kNotConnected; }
bool RpcClient::hasConnected() const { return false; }
int RpcClient::login(const std::string&, const std::string&) { return status::kNotConnected; }
int RpcClient::logout() { return status::kNotConnected; }
bool RpcClient::hasLogined() { return false; }
int RpcClient::setRequestTimeout(int) { return status::kOk; }
void RpcClient::setEventHandler(EventHandler) {}
int RpcClient::setExceptionFree(bool) { return status::kOk; }
int RpcClient::errorCode() const { return connection().lastError(); }

}  // namespace tolv_interface
