// Each controller operation is one request named after the member, with the
// member's arguments in order; the controller's answer is the result. The
// definitions come from the operations table, so a row that disagrees with
// its declaration in tolv_interface.hpp does not compile.
#include <tuple>

#include "tolv_interface/tolv_interface.hpp"
#include "tolv_operations/operations.hpp"

#include "connection.hpp"

namespace tolv_interface {

TolvInterface::TolvInterface() : connection_(std::make_unique<Connection>()) {}
TolvInterface::~TolvInterface() = default;

// The argument names arrive parenthesised, possibly none: forward_as_tuple
// makes them one tuple, which apply spreads after the method name.
#define TOLV_FORWARD_OPERATION(name, result, parameters, arguments, access)                              \
    result TolvInterface::name parameters {                                                              \
        return std::apply([this](const auto&... args) { return connection().call<result>(#name, args...); }, \
                          std::forward_as_tuple arguments);                                              \
    }
TOLV_OPERATIONS(TOLV_FORWARD_OPERATION)
#undef TOLV_FORWARD_OPERATION

}  // namespace tolv_interface
