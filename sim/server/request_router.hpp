#pragma once
// Answers the requests of every session, on the server's I/O thread:
//   ping                       always, before login too
//   login                      the LoginGate (login_gate.hpp)
//   logout                     ends the session's login
//   everything else            only after login, else status::kNotLoggedIn
//   setPriority, releasePriority  the control priority (priority.hpp)
//   controller operations      the engine, under its lock; those that change
//                              the controller's state only for the priority
//                              holder (kNeedsPriority, tolv_operations/operations.hpp)
// With test control on, requests are journaled and scripted responses take
// the place of the normal answer.
//
// Controller operations run one at a time on the controller thread
// (controller_queue.hpp; one thread and one queue for every vehicle of a
// fleet, whose clients are numbered across the fleet), each client's in the
// order they arrive and the clients in turn: a slow one (a route across a large map) holds up no
// session's pings, other answers or notifications, and a burst from one
// client delays another's operation by one of its operations at most. A
// quick read (is_quick_read) that finds the controller idle runs on the I/O
// thread instead, which saves a wake-up of the controller thread per round
// trip. The
// controller thread writes each answer itself (session.hpp), unless
// notifications raised before it still wait for the I/O thread: then the
// answer follows them through the I/O thread.
#include <asio.hpp>

#include <memory>
#include <string>

#include "controller_host.hpp"
#include "controller_queue.hpp"
#include "credentials.hpp"
#include "journal.hpp"
#include "login_gate.hpp"
#include "notification_queue.hpp"
#include "priority.hpp"
#include "script_book.hpp"
#include "session.hpp"

namespace tolv_sim {

class RequestRouter {
public:
    // `journal` and `scripts` are null when test control is off.
    // `controller` runs the operations of every vehicle's clients (one
    // controller thread per simulator) and must stop before the router goes.
    RequestRouter(asio::io_context& io, ControllerHost& host, ControllerQueue& controller,
                  const NotificationQueue& notifications, Credentials credentials, Journal* journal,
                  ScriptBook* scripts);

    void handle(const std::shared_ptr<Session>& session, const tolv_wire::Request& request,
                const std::shared_ptr<msgpack::object_handle>& message);
    void session_ended(Session& session);
    // Any thread: the session's controller operations wait while it has too
    // much unsent (Session::on_backlog).
    void hold(const Session& session, bool held) { controller_.hold(session.id(), held); }
    std::optional<uint64_t> priority_holder() const { return priority_.holder(); }

private:
    // Answers now (after any scripted delay).
    void answer(const std::shared_ptr<Session>& session, const tolv_wire::Request& request,
                const std::shared_ptr<msgpack::object_handle>& message, const ScriptedResponse* script);
    // Fills `out` with the normal answer of the server's own methods and of
    // refused requests; false for a controller operation to call.
    bool answer_here(Session& session, const tolv_wire::Request& request, tolv_wire::Buffer& out);
    // Queues the operation on the controller thread; it keeps `message`, so
    // that the request counts as in progress until it is answered.
    void call_controller(const std::shared_ptr<Session>& session, const tolv_wire::Request& request,
                         const std::shared_ptr<msgpack::object_handle>& message);
    void journal(const Session& session, const tolv_wire::Request& request);

    asio::io_context& io_;
    ControllerHost& host_;
    const NotificationQueue& notifications_;
    Journal* journal_;
    ScriptBook* scripts_;
    ControlPriority priority_;
    LoginGate logins_;  // after priority_, which it refers to
    ControllerQueue& controller_;
};

}  // namespace tolv_sim
