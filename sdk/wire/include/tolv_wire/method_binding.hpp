#pragma once
// Serving a member function under a method name: the request's parameters
// are decoded into the member's argument types, the member is called, and
// its result is encoded as the response's result.
#include <functional>
#include <tuple>
#include <type_traits>

#include "tolv_wire/codec.hpp"

namespace tolv_wire {

template <class Object>
struct BoundMethod {
    // A decoded call, ready to run: calls the member on `object` and packs
    // its result into `result`.
    using Invocation = std::function<void(Object& object, Packer& result)>;

    // Decodes `params` (an array); throws DecodeError when they do not fit
    // the member's arguments. Decoding needs no access to the object, so it
    // can happen before the caller takes the object's lock.
    std::function<Invocation(const msgpack::object& params)> prepare;

    // True when the result is an int status code (codes.hpp).
    bool returns_status = false;
};

template <class Object, class Result, class... Args>
BoundMethod<Object> bind_method(Result (Object::*member)(Args...)) {
    BoundMethod<Object> bound;
    bound.returns_status = std::is_same_v<Result, int>;
    bound.prepare = [member](const msgpack::object& params) -> typename BoundMethod<Object>::Invocation {
        std::tuple<std::decay_t<Args>...> args;
        decode_all(params, args);
        return [member, args = std::move(args)](Object& object, Packer& result) {
            encode(result, std::apply([&](const auto&... a) { return (object.*member)(a...); }, args));
        };
    };
    return bound;
}

}  // namespace tolv_wire
