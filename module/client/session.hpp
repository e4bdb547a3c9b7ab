#pragma once
// The RpcClient class itself and its session operations: construction,
// handlers, connection, login, time-out, exception mode and error code.
#include <pybind11/pybind11.h>

#include "client/client_class.hpp"

namespace tolv_binding {

ClientClass register_rpc_client_class(pybind11::module_& m);
void register_session_operations(ClientClass& cls);

}  // namespace tolv_binding
