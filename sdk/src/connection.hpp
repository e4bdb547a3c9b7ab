#pragma once
// The link to one controller. Placeholder until the network client lands:
// every request answers "not connected" with an empty value.
#include <type_traits>

#include "tolv_interface/codes.hpp"

namespace tolv_interface {

class Connection {
public:
    template <class Result, class... Args>
    Result call(const char* /*method*/, const Args&... /*args*/) {
        last_error_ = status::kNotConnected;
        if constexpr (std::is_same_v<Result, int>) {
            return status::kNotConnected;
        } else {
            return Result{};
        }
    }

    int lastError() const { return last_error_; }

private:
    int last_error_ = status::kOk;
};

}  // namespace tolv_interface
