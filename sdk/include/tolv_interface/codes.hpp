#pragma once
// Every status code that libtolv_sdk returns and every event code that it
// passes to the event handler. docs/protocol.md carries the same tables.

namespace tolv_interface {

namespace status {
constexpr int kOk = 0;                // the controller accepted the request
constexpr int kNotConnected = -1;     // no connection: connect() first
constexpr int kNotLoggedIn = -2;      // the controller refuses requests before login
constexpr int kTimeout = -3;          // no answer within the request time-out
constexpr int kConnectionLost = -4;   // the connection broke while the request was pending
constexpr int kConnectFailed = -5;    // connect() could not reach the controller in time
constexpr int kLoginRefused = -6;     // wrong user name or password
constexpr int kInvalidArgument = -7;  // a request or argument the controller (or client) cannot use
constexpr int kProtocolError = -8;    // the peer sent something that is not this protocol
constexpr int kMessageTooLarge = -9;  // a message is larger than the protocol allows
constexpr int kNotFound = -10;        // the station, path, map or area named does not exist
constexpr int kPriorityHeld = -11;    // another client holds the control priority
constexpr int kNotAllowed = -12;      // not allowed in the vehicle's current running mode
constexpr int kBusy = -13;            // the controller is already running such a command
constexpr int kUnknownMethod = -14;   // the controller does not know the request
constexpr int kInternalError = -15;   // the controller failed while handling the request
}  // namespace status

namespace event {
constexpr int kConnected = 1;         // the connection to the controller is up
constexpr int kDisconnected = 2;      // disconnect() closed the connection
constexpr int kConnectionLost = 3;    // the peer closed, the link broke or heartbeats stopped
}  // namespace event

}  // namespace tolv_interface
