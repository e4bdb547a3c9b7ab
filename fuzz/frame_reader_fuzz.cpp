// A byte stream as the client library receives it: framed by FrameReader in
// chunks, each message parsed as an envelope, and a response's result
// decoded as the result of every operation. Whatever decodes must encode
// back to a value that decodes to the same encoding again.
//
// Input: the first byte sets the chunk size (1..256), the rest is the stream.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <variant>

#include "tolv_interface/tolv_interface.hpp"
#include "tolv_operations/operations.hpp"
#include "wire_input.hpp"

namespace {

using namespace tolv_interface;

template <class T>
tolv_wire::Buffer encoded(const T& value) {
    tolv_wire::Buffer buffer;
    tolv_wire::Packer packer(buffer);
    tolv_wire::encode(packer, value);
    return buffer;
}

// Decodes `result` as a T; if that works, the value must survive a round trip.
template <class T>
void check_round_trip(const msgpack::object& result) {
    T value{};
    try {
        tolv_wire::decode(result, value);
    } catch (const tolv_wire::DecodeError&) {
        return;
    }
    const tolv_wire::Buffer first = encoded(value);
    const msgpack::object_handle again = msgpack::unpack(first.data(), first.size());
    const tolv_wire::Buffer second = encoded(tolv_wire::decode_as<T>(again.get()));
    if (first.size() != second.size() || std::memcmp(first.data(), second.data(), first.size()) != 0) std::abort();
}

void decode_message(const msgpack::object& message) {
    const auto parsed = tolv_fuzz::envelope_of(message);
    if (!parsed) return;
    const auto* response = std::get_if<tolv_wire::Response>(&*parsed);
    if (response == nullptr) return;
    if (response->error->type != msgpack::type::NIL) {
        try {
            tolv_wire::parse_error(*response->error);
        } catch (const tolv_wire::DecodeError&) {
        }
        return;
    }
#define TOLV_FUZZ_RESULT(name, result_type, parameters, arguments, access) \
    check_round_trip<result_type>(*response->result);
    TOLV_OPERATIONS(TOLV_FUZZ_RESULT)
#undef TOLV_FUZZ_RESULT
}

constexpr std::size_t kMaxChunk = 256;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t chunk = 1 + data[0] % kMaxChunk;
    tolv_fuzz::for_each_message(reinterpret_cast<const char*>(data + 1), size - 1, chunk, decode_message);
    return 0;
}
