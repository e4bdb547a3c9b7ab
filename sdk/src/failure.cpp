/*
 * Turns a numeric status code into English text and into a thrown exception, keeping no state of
 * its own. The throwing function takes its wording from the lookup, then picks the exception type
 * in a second switch.
 */
#include "failure.hpp"

#include <stdexcept>

#include "tolv_interface/codes.hpp"

namespace tolv_interface {

// Returns a string literal, so the pointer is never null, stays valid and must not be freed.
const char* status_meaning(int code) {
    switch (code) {
    case status::kOk: return "success";
    case status::kNotConnected: return "not connected";
    case status::kNotLoggedIn: return "not logged in";
    case status::kTimeout: return "no answer within the request time-out";
    case status::kConnectionLost: return "the connection ended while the request was pending";
    case status::kConnectFailed: return "could not reach the controller";
    case status::kLoginRefused: return "wrong user name or password";
    case status::kInvalidArgument: return "invalid argument";
    case status::kProtocolError: return "the controller's answer does not follow the protocol";
    case status::kMessageTooLarge: return "message larger than the protocol allows";
    case status::kNotFound: return "not found";
    case status::kPriorityHeld: return "another client holds the control priority";
    case status::kNotAllowed: return "not allowed in the current running mode";
    case status::kBusy: return "the controller is busy with such a command";
    case status::kUnknownMethod: return "the controller does not know this request";
    case status::kInternalError: return "the controller failed while handling the request";
    case status::kAlreadyConnected: return "already connected";
    // Link passes on a controller's own error codes, so unlisted numbers can arrive here.
    default: return "refused by the controller";
    }
}

// Only for failures: kOk is not filtered out and would throw too.
void throw_for_status(int code, const std::string& operation, const std::string& detail) {
    std::string message = operation + ": " + status_meaning(code) + " (status " + std::to_string(code) + ")";
    if (!detail.empty()) message += ": " + detail;
    switch (code) {
    // These three types derive from std::logic_error, so catching std::runtime_error misses them.
    case status::kInvalidArgument: throw std::invalid_argument(message);
    case status::kMessageTooLarge: throw std::length_error(message);
    case status::kNotFound: throw std::out_of_range(message);
    // Keeps the [[noreturn]] promise for unlisted codes: returning would be undefined behaviour.
    default: throw std::runtime_error(message);
    }
}

}  // namespace tolv_interface
