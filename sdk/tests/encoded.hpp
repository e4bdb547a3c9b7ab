#pragma once
// The bytes of one value, encoded into a plain (copying) buffer.
#include <string>

#include "tolv_wire/codec.hpp"

namespace tolv_wire_test {

template <class T>
std::string encoded(const T& value) {
    tolv_wire::Buffer buffer;
    tolv_wire::Packer p(buffer);
    tolv_wire::encode(p, value);
    return std::string(buffer.data(), buffer.size());
}

}  // namespace tolv_wire_test
