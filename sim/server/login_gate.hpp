#pragma once
// Answers `login` requests: checks the credentials and, after wrong ones,
// holds the refusal back as the LoginThrottle says, on an asio timer so that
// the I/O thread and every other client go on meanwhile. A refused login
// leaves the connection logged out and releases the control priority it held.
//
// A connection has one login at a time: a login that arrives while the
// refusal of its previous one still waits is refused without being checked.
//
// Used on the server's I/O thread only. Pending refusals hold their session
// and are dropped with the io_context when the server stops.
#include <asio.hpp>

#include <memory>
#include <set>
#include <string>

#include "credentials.hpp"
#include "login_throttle.hpp"
#include "priority.hpp"
#include "session.hpp"

namespace tolv_sim {

class LoginGate {
public:
    LoginGate(asio::io_context& io, Credentials credentials, ControlPriority& priority);

    void handle(const std::shared_ptr<Session>& session, const tolv_wire::Request& request);
    void session_ended(const Session& session);

private:
    void refuse(Session& session, uint32_t msgid, std::string_view reason);
    void refuse_later(const std::shared_ptr<Session>& session, uint32_t msgid, LoginThrottle::Clock::duration delay);

    asio::io_context& io_;
    Credentials credentials_;
    ControlPriority& priority_;
    LoginThrottle throttle_;
    std::set<uint64_t> waiting_connections_;
};

}  // namespace tolv_sim
