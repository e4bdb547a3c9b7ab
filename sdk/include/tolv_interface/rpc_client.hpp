#pragma once
// The client a program creates: it owns the connection to one controller,
// the login session, and the handlers that receive the controller's events
// and log lines.
#include <functional>
#include <string>

#include "tolv_interface/export.hpp"
#include "tolv_interface/tolv_interface.hpp"

namespace tolv_interface {

class TOLV_SDK_API RpcClient : public TolvInterface {
public:
    using EventHandler = std::function<void(int)>;
    using LogHandler = std::function<void(int, const char*, int, const std::string&)>;

    // `options` is reserved and must be 0.
    explicit RpcClient(int options);
    ~RpcClient() override;

    void setLogHandler(LogHandler handler);
    int connect(const std::string& ip, int port);
    int disconnect();
    bool hasConnected() const;
    int login(const std::string& username, const std::string& password);
    int logout();
    bool hasLogined();
    int setRequestTimeout(int timeout_ms);
    void setEventHandler(EventHandler handler);
    int setExceptionFree(bool enable);
    int errorCode() const;
};

}  // namespace tolv_interface
