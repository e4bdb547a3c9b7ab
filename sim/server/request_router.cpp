/*
 * Carries each request to one of three ends: a scripted answer, an answer written here, or an
 * operation for the controller. handle journals the request and applies the script's delay, answer
 * chooses between the script and the normal path, answer_here checks the login and then the
 * priority, and call_controller decodes the arguments and hands the work over. Login and priority
 * state are changed on the I/O thread; the operation owns or shares what it needs, since it may
 * run later on another thread.
 */
#include "request_router.hpp"

#include <chrono>

#include "controller_methods.hpp"
#include "journal_secrets.hpp"
#include "json_values.hpp"
#include "responses.hpp"
#include "server_log.hpp"
#include "tolv_interface/codes.hpp"

namespace tolv_sim {

using namespace tolv_interface;

namespace {

// Tells which form a scripted status takes. The four names are tested first because the server
// answers them without consulting the controller table; a method found in neither place counts as
// not returning a status and so gets an error response.
bool returns_status(std::string_view method) {
    if (method == "login" || method == "logout" || method == "setPriority" || method == "releasePriority") return true;
    const auto& methods = controller_methods();
    const auto found = methods.find(method);
    return found != methods.end() && found->second.returns_status;
}

}  // namespace

RequestRouter::RequestRouter(asio::io_context& io, ControllerHost& host, ControllerQueue& controller,
                             const NotificationQueue& notifications, Credentials credentials, Journal* journal,
                             ScriptBook* scripts)
    : io_(io),
      host_(host),
      notifications_(notifications),
      journal_(journal),
      scripts_(scripts),
      logins_(io, std::move(credentials), priority_),
      controller_(controller) {}

void RequestRouter::handle(const std::shared_ptr<Session>& session, const tolv_wire::Request& request,
                           const std::shared_ptr<msgpack::object_handle>& message) {
    // Comes before the journal and the scripts, so a ping is neither recorded nor uses up a
    // scripted response.
    if (request.method == "ping") {
        auto out = std::make_shared<tolv_wire::Buffer>();
        write_status(*out, request.msgid, status::kOk);
        session->send(std::move(out));
        return;
    }
    journal(*session, request);
    // take removes the script from its queue, so it is spent even if the session closes during the
    // delay.
    const auto script = scripts_ ? scripts_->take(request.method) : std::nullopt;
    if (script && script->delay_ms > 0) {
        // Answered later; the session goes on with its other requests meanwhile.
        auto timer = std::make_shared<asio::steady_timer>(io_, std::chrono::milliseconds(script->delay_ms));
        // The handler owns its own timer, because destroying the timer would cancel the wait. It
        // also holds copies of the request and the script, as handle has long returned when it
        // runs, and checks open() because the session may have closed meanwhile.
        timer->async_wait([this, timer, session, request, message, script](const asio::error_code& error) {
            if (!error && session->open()) answer(session, request, message, &*script);
        });
        return;
    }
    answer(session, request, message, script ? &*script : nullptr);
}

void RequestRouter::answer(const std::shared_ptr<Session>& session, const tolv_wire::Request& request,
                           const std::shared_ptr<msgpack::object_handle>& message, const ScriptedResponse* script) {
    auto out = std::make_shared<tolv_wire::Buffer>();
    // A script that holds only a delay takes the normal path too: with delay_ms 200 and nothing
    // else, the request waits 200 ms and is then answered as if unscripted.
    if (script == nullptr || (script->fault == ScriptedResponse::Fault::kNone && !script->status && !script->result)) {
        if (request.method == "login") {
            logins_.handle(session, request);
            return;
        }
        if (!answer_here(*session, request, *out)) {
            call_controller(session, request, message);
            return;
        }
    } else if (script->fault == ScriptedResponse::Fault::kDrop) {
        session->close("scripted: drop the connection");
        return;
    } else if (script->fault == ScriptedResponse::Fault::kGarbage) {
        session->send_raw("\xc1");  // the one byte MessagePack never uses
        return;
    } else if (script->fault == ScriptedResponse::Fault::kMalformed) {
        tolv_wire::write_response(*out, request.msgid, [](tolv_wire::Packer& p) { p.pack_nil(); });
    } else if (script->status) {
        // The code has to arrive where the client looks for it: as the result of a method that
        // returns a status, as an error response for one that returns data.
        if (returns_status(request.method)) {
            write_status(*out, request.msgid, *script->status);
        } else {
            tolv_wire::write_error_response(*out, request.msgid, *script->status, "scripted status");
        }
    } else {
        tolv_wire::write_response(*out, request.msgid, [&](tolv_wire::Packer& p) { pack_json(p, *script->result); });
    }
    session->send(std::move(out));
}

bool RequestRouter::answer_here(Session& session, const tolv_wire::Request& request, tolv_wire::Buffer& out) {
    const std::string_view method = request.method;
    try {
        // Comes before the login check, so a client that is not logged in also gets kOk. The
        // priority goes with the login, otherwise a logged-out client would keep blocking the
        // others.
        if (method == "logout") {
            session.set_logged_in(false);
            priority_.forget(session.id());
            write_status(out, request.msgid, status::kOk);
            return true;
        }
        if (!session.logged_in()) {
            tolv_wire::write_error_response(out, request.msgid, status::kNotLoggedIn, "log in first");
            return true;
        }
        if (method == "setPriority") {
            std::tuple<std::string, std::string> name_and_ip;  // who takes it; shown in the journal only
            // Decoding comes before take, so parameters that do not fit throw to the handler below
            // and leave the holder as it was.
            tolv_wire::decode_all(*request.params, name_and_ip);
            write_outcome(out, request.msgid, priority_.take(session.id()), "another client holds the priority");
            return true;
        }
        if (method == "releasePriority") {
            std::tuple<> no_arguments;
            tolv_wire::decode_all(*request.params, no_arguments);
            write_outcome(out, request.msgid, priority_.release(session.id()), "another client holds the priority");
            return true;
        }
        // Checked before the arguments are decoded: a client without the priority is told so even
        // if its parameters are wrong as well.
        if (needs_priority(method) && !priority_.allows(session.id())) {
            write_outcome(out, request.msgid, status::kPriorityHeld, "another client holds the priority");
            return true;
        }
        // Nothing has been written to out at this point; call_controller makes a buffer of its
        // own.
        return false;
    } catch (const tolv_wire::DecodeError& e) {
        write_decode_error(out, request.msgid, e);
        return true;
    }
}

void RequestRouter::call_controller(const std::shared_ptr<Session>& session, const tolv_wire::Request& request,
                                    const std::shared_ptr<msgpack::object_handle>& message) {
    auto out = std::make_shared<tolv_wire::Buffer>();
    const auto& methods = controller_methods();
    const auto found = methods.find(request.method);
    if (found == methods.end()) {
        tolv_wire::write_error_response(*out, request.msgid, status::kUnknownMethod,
                                        "unknown method " + std::string(request.method));
        session->send(std::move(out));
        return;
    }
    ControllerMethod::Invocation invocation;
    try {
        // Decoded on the I/O thread, so a request with bad parameters is refused at once and never
        // takes a turn in the controller queue.
        invocation = found->second.prepare(*request.params);  // owns its decoded arguments
    } catch (const tolv_wire::DecodeError& e) {
        write_decode_error(*out, request.msgid, e);
        session->send(std::move(out));
        return;
    }
    // msgid and method are copied out because the request itself is not captured. The buffer is
    // shared, as the answer may still have to travel through the I/O thread after the operation
    // has returned.
    ControllerQueue::Operation operation = [this, session, message, out, msgid = request.msgid,
                                     method = std::string(request.method), invocation = std::move(invocation)] {
        try {
            host_.run([&](Controller& controller) {
                tolv_wire::write_response(*out, msgid, [&](tolv_wire::Packer& p) { invocation(controller, p); });
            });
        } catch (const std::exception& e) {
            // The invocation may throw when part of the response is already packed; without this
            // the error response would follow a broken fragment in the same message.
            out->clear();
            server_log("error", method + " failed: " + e.what());
            tolv_wire::write_error_response(*out, msgid, status::kInternalError, e.what());
        }
        // Asked after the operation has run, so notifications that it raised itself count as well.
        // The posted answer then queues behind the delivery that is already waiting on io_.
        if (notifications_.pending()) {
            asio::post(io_, [session, out] { session->send(out); });
        } else {
            session->send(out);
        }
    };
    // The operation is passed without a move, because after a false return it must still be whole
    // for the push below.
    if (is_quick_read(request.method) && controller_.run_if_idle(session->id(), operation)) return;
    controller_.push(session->id(), std::move(operation));
}

void RequestRouter::journal(const Session& session, const tolv_wire::Request& request) {
    if (journal_ == nullptr) return;
    nlohmann::json params = to_json(*request.params);
    // Masks the JSON copy before the journal sees it; the request keeps its real values for the
    // answer.
    mask_secrets(request.method, params, journal_->shows_controller_secrets());
    journal_->record(session.id(), text_to_json(request.method), params);
}

// Session ids are handed out once, so a priority left with an ended session could never be
// released by its holder and would shut out every other client.
void RequestRouter::session_ended(Session& session) {
    priority_.forget(session.id());
    logins_.session_ended(session);
    controller_.forget(session.id());
}

}  // namespace tolv_sim
