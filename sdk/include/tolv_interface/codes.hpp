#pragma once
// Every status code that libtolv_sdk returns and every event code that it
// passes to the event handler. docs/protocol.md carries the same tables.

namespace tolv_interface {

namespace status {
constexpr int kOk = 0;                // the controller accepted the request
constexpr int kNotConnected = -1;     // no connection: none made yet, or it was closed or lost
constexpr int kNotLoggedIn = -2;      // the controller refuses requests before login
constexpr int kTimeout = -3;          // no answer within the request time-out (setRequestTimeout)
constexpr int kConnectionLost = -4;   // the connection broke or was closed while the request was pending
constexpr int kConnectFailed = -5;    // connect() could not reach the controller: refused, unreachable or no answer in time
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
constexpr int kAlreadyConnected = -16;  // connect() while connected: disconnect() first

// Refusals particular to the controller's own state (tolv-sim; docs/simulator.md)
constexpr int kNoChargingBoard = -50;  // no charging board in front of the vehicle
constexpr int kStationInUse = -51;     // a path still starts or ends at the station
constexpr int kUnreachable = -52;      // no route or free way to the goal
constexpr int kWrongPassword = -53;    // the network refused the password
constexpr int kWrongState = -54;       // the script, charging or calibration state does not allow the command
constexpr int kStorageFailed = -55;    // the change could not be stored on the controller's disk: nothing changed
}  // namespace status

namespace event {
constexpr int kConnected = 1;         // the connection to the controller is up
constexpr int kDisconnected = 2;      // disconnect() closed the connection
constexpr int kConnectionLost = 3;    // the peer closed, the link broke or heartbeats stopped

// What happens on the controller (tolv-sim; the log line that goes with each names the details)
constexpr int kAsyncCommandStarted = 100;   // an asynchronous command is RUNNING
constexpr int kAsyncCommandFinished = 101;  // an asynchronous command FINISHED
constexpr int kAsyncCommandFailed = 102;    // an asynchronous command FAILED
constexpr int kRunningModeChanged = 103;    // the running mode changed
constexpr int kNavigationStarted = 110;     // a navigation goal was accepted and is RUNNING
constexpr int kNavigationFinished = 111;    // the vehicle arrived
constexpr int kNavigationFailed = 112;      // the navigation FAILED (error code in the current errors)
constexpr int kNavigationCanceled = 113;    // the navigation was cancelled
constexpr int kNavigationPaused = 114;      // motion paused
constexpr int kNavigationResumed = 115;     // motion resumed
constexpr int kWatchdogStop = 120;          // speed commands stopped arriving: the vehicle stopped
constexpr int kBlocked = 121;               // an obstacle stopped the vehicle
constexpr int kLowBattery = 130;            // the battery fell below the low threshold
constexpr int kChargingStarted = 131;       // the vehicle is on the charging board and charging
constexpr int kChargingLeft = 132;          // the vehicle left the charging board
constexpr int kScriptStateChanged = 140;    // the script changed state
constexpr int kFirmwareUpdateDone = 141;    // a firmware update ended (finished or failed)
constexpr int kCalibrationDone = 142;       // a calibration run ended
constexpr int kRestarted = 143;             // the controller finished restarting
}  // namespace event

// Levels of the log lines passed to the log handler, whether the library's
// own or the controller's.
namespace log_level {
constexpr int kDebug = 0;    // detail for developers
constexpr int kInfo = 1;     // normal operation: connected, logged in, ...
constexpr int kWarning = 2;  // something went wrong and was handled: connection lost, message dropped
constexpr int kError = 3;    // something failed that needs attention
}  // namespace log_level

}  // namespace tolv_interface
