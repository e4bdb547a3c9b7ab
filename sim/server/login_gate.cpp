/*
 * Takes a login through its checks in order: the parameters decode, no limit on waiting refusals
 * is hit, the credentials match. Success is answered at once; for wrong credentials the throttle's
 * delay decides between an immediate refusal and one sent from a timer. Either way the session is
 * logged out and its priority dropped before the answer goes out.
 */
#include "login_gate.hpp"

#include <tuple>

#include "responses.hpp"
#include "server_log.hpp"
#include "tolv_interface/codes.hpp"

namespace tolv_sim {

using namespace tolv_interface;

namespace {
constexpr std::string_view kWrongLogin = "wrong user name or password";
}

LoginGate::LoginGate(asio::io_context& io, Credentials credentials, ControlPriority& priority)
    : io_(io), credentials_(std::move(credentials)), priority_(priority) {}

void LoginGate::handle(const std::shared_ptr<Session>& session, const tolv_wire::Request& request) {
    tolv_wire::Buffer out;
    std::tuple<std::string, std::string> credentials;
    try {
        // Malformed parameters return before the throttle is told: they count as no failure and
        // leave the session's login as it was.
        tolv_wire::decode_all(*request.params, credentials);
    } catch (const tolv_wire::DecodeError& e) {
        write_decode_error(out, request.msgid, e);
        session->send(std::make_shared<tolv_wire::Buffer>(std::move(out)));
        return;
    }
    // This test and the next come before the credentials are looked at, so their refusals say
    // nothing about the password and add no failure.
    if (waiting_connections_.count(session->id()) != 0) {
        refuse(*session, request.msgid, "a login of this connection is still waiting for its answer");
        return;
    }
    if (!throttle_.may_wait(session->peer_address())) {
        refuse(*session, request.msgid, "too many failed logins from this address; try again later");
        return;
    }
    if (credentials_.accepts(std::get<0>(credentials), std::get<1>(credentials))) {
        throttle_.record_success(session->id(), session->peer_address());
        session->set_logged_in(true);
        server_log("info", "client " + std::to_string(session->id()) + " logged in");
        write_status(out, request.msgid, status::kOk);
        session->send(std::make_shared<tolv_wire::Buffer>(std::move(out)));
        return;
    }
    // A first failure gets a zero delay and is answered directly; a second in a row gives 1000 ms
    // and goes to the timer.
    const auto delay = throttle_.record_failure(session->id(), session->peer_address(), LoginThrottle::Clock::now());
    server_log("info", "client " + std::to_string(session->id()) + ": login refused");
    if (delay == LoginThrottle::Clock::duration::zero()) {
        refuse(*session, request.msgid, kWrongLogin);
    } else {
        refuse_later(session, request.msgid, delay);
    }
}

void LoginGate::refuse(Session& session, uint32_t msgid, std::string_view reason) {
    // Whatever the connection held before goes with a refused login.
    session.set_logged_in(false);
    priority_.forget(session.id());
    auto out = std::make_shared<tolv_wire::Buffer>();
    tolv_wire::write_error_response(*out, msgid, status::kLoginRefused, reason);
    session.send(std::move(out));
}

void LoginGate::refuse_later(const std::shared_ptr<Session>& session, uint32_t msgid,
                             LoginThrottle::Clock::duration delay) {
    // Released at once, not when the answer goes out: the connection's
    // requests in between are already those of a logged-out client.
    session->set_logged_in(false);
    priority_.forget(session->id());
    waiting_connections_.insert(session->id());
    throttle_.begin_wait(session->peer_address());
    auto timer = std::make_shared<asio::steady_timer>(io_, delay);
    // The handler holds the timer, whose destruction would cancel the wait, and the session, whose
    // address and id are needed even after the client has left.
    timer->async_wait([this, timer, session, msgid](const asio::error_code&) {
        // Undone for a closed session too, or its address would lose one of its eight places for
        // good.
        throttle_.end_wait(session->peer_address());
        waiting_connections_.erase(session->id());
        if (session->open()) refuse(*session, msgid, kWrongLogin);
    });
}

// The address keeps its count, so reconnecting does not start the delays afresh.
void LoginGate::session_ended(const Session& session) { throttle_.forget_connection(session.id()); }

}  // namespace tolv_sim
