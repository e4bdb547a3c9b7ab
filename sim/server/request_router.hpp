#pragma once
// Answers the requests of every session, on the server's I/O thread:
//   ping                       always, before login too
//   login, logout              the session's login (credentials.hpp)
//   everything else            only after login, else status::kNotLoggedIn
//   setPriority, releasePriority  the control priority (priority.hpp)
//   controller operations      the engine, under its lock; motion and
//                              map-changing ones only for the priority holder
// With test control on, requests are journaled and scripted responses take
// the place of the normal answer.
#include <asio.hpp>

#include <memory>
#include <string>

#include "controller_host.hpp"
#include "credentials.hpp"
#include "journal.hpp"
#include "priority.hpp"
#include "script_book.hpp"
#include "session.hpp"

namespace tolv_sim {

class RequestRouter {
public:
    // `journal` and `scripts` are null when test control is off.
    RequestRouter(asio::io_context& io, ControllerHost& host, Credentials credentials, Journal* journal,
                  ScriptBook* scripts);

    void handle(const std::shared_ptr<Session>& session, const tolv_wire::Request& request,
                const std::shared_ptr<msgpack::object_handle>& message);
    void session_ended(Session& session);
    std::optional<uint64_t> priority_holder() const { return priority_.holder(); }

private:
    // Answers now (after any scripted delay).
    void answer(Session& session, const tolv_wire::Request& request, const ScriptedResponse* script);
    // Fills `out` with the normal answer.
    void dispatch(Session& session, const tolv_wire::Request& request, tolv_wire::Buffer& out);
    void call_controller(const tolv_wire::Request& request, tolv_wire::Buffer& out);
    void journal(const Session& session, const tolv_wire::Request& request);

    asio::io_context& io_;
    ControllerHost& host_;
    Credentials credentials_;
    Journal* journal_;
    ScriptBook* scripts_;
    ControlPriority priority_;
};

}  // namespace tolv_sim
