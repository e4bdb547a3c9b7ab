#pragma once
// The Python class RpcClient: it owns its native client through a shared
// pointer and carries every controller operation as a method.
#include <pybind11/pybind11.h>

#include <memory>

#include "tolv_interface/rpc_client.hpp"

namespace tolv_binding {

using ClientClass = pybind11::class_<tolv_interface::RpcClient, std::shared_ptr<tolv_interface::RpcClient>>;

}  // namespace tolv_binding
