#pragma once
// Native handlers, made from Python callables, that libtolv_sdk calls from its
// own threads. Each call takes the interpreter lock for its duration; no
// Python exception and no C++ exception ever leaves a handler into the SDK's
// thread; and once the interpreter is finalizing, handlers neither call into
// Python nor take the lock, so a late event can neither crash nor hang the
// process at exit.
#include <pybind11/pybind11.h>

#include "tolv_interface/rpc_client.hpp"

namespace tolv_binding {

// Calls `callable(event_code)`. The handler and each of its copies hold one
// strong reference to `callable`, taken and dropped with the lock held.
// A Python exception raised by the call is printed to standard error as
// "Python callback threw an exception: <description>" and dropped.
tolv_interface::RpcClient::EventHandler make_event_handler(pybind11::object callable);

// Guards a log handler made by pybind11's callable conversion: a Python
// exception is reported like an event's, and text that is not valid UTF-8
// reaches the callable with U+FFFD in place of the offending bytes, so the
// line is still delivered. An empty handler (from None) stays empty.
tolv_interface::RpcClient::LogHandler make_log_handler(tolv_interface::RpcClient::LogHandler converted);

}  // namespace tolv_binding
