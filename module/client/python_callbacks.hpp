#pragma once
// Native handlers, made from Python callables, that libtolv_sdk calls from its
// own threads. Each call takes the interpreter lock for its duration; no
// Python exception and no C++ exception ever leaves a handler into the SDK's
// thread; and once the interpreter is finalizing, handlers neither call into
// Python nor take the lock, so a late event can neither crash nor hang the
// process at exit.
#include <pybind11/functional.h>
#include <pybind11/pybind11.h>

#include "tolv_interface/rpc_client.hpp"

namespace tolv_binding {

// A Python log callable, accepted by exactly the rules (and shown under the
// signature) of pybind11's conversion to RpcClient::LogHandler: any callable,
// or None in the converting pass. The object itself is kept because the
// handler calls it without pybind11's wrapper (see python_callbacks.cpp).
struct PythonLogCallable {
    pybind11::object callable;  // None for "no handler"
};

// Calls `callable(event_code)`. The handler and each of its copies hold one
// strong reference to `callable`, taken and dropped with the lock held.
// A Python exception raised by the call is printed to standard error as
// "Python callback threw an exception: <description>" and dropped; the
// description is "Type: message" followed by the traceback's frames, or only
// the type's name once the interpreter is finalizing.
tolv_interface::RpcClient::EventHandler make_event_handler(pybind11::object callable);

// Calls `callable(level, file, line, message)` like the event handler calls
// its object, and reports exceptions the same way. `file` is None for a null
// pointer. Text that is not valid UTF-8 reaches the callable with U+FFFD in
// place of the offending bytes, so the line is still delivered. None gives an
// empty handler.
tolv_interface::RpcClient::LogHandler make_log_handler(PythonLogCallable log);

}  // namespace tolv_binding

namespace pybind11 {
namespace detail {

template <>
struct type_caster<tolv_binding::PythonLogCallable> {
    using StandardConversion = make_caster<tolv_interface::RpcClient::LogHandler>;
    PYBIND11_TYPE_CASTER(tolv_binding::PythonLogCallable, StandardConversion::name);

    bool load(handle source, bool convert) {
        if (!StandardConversion().load(source, convert)) {
            return false;
        }
        value.callable = reinterpret_borrow<object>(source);
        return true;
    }
};

}  // namespace detail
}  // namespace pybind11
