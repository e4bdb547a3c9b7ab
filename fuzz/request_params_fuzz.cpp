// A message as tolv-sim receives it from a client, up to the point where a
// controller operation is ready to run: framing, the request envelope, the
// journal's JSON view of the parameters (test control on), and the decoding
// of the parameters into the arguments of the method the request names,
// through the dispatch generated from the operations table. Anything but a
// refusal with DecodeError is a finding.
//
// Input: one or more MessagePack messages; the seeds hold a request of every
// method with well-formed parameters.
#include <cstddef>
#include <cstdint>
#include <variant>

#include "controller_methods.hpp"
#include "json_values.hpp"
#include "wire_input.hpp"

namespace {

void prepare_call(const msgpack::object& message) {
    const auto parsed = tolv_fuzz::envelope_of(message);
    if (!parsed) return;
    const auto* request = std::get_if<tolv_wire::Request>(&*parsed);
    if (request == nullptr) return;
    tolv_sim::to_json(*request->params).dump();
    const auto& methods = tolv_sim::controller_methods();
    const auto method = methods.find(request->method);
    if (method == methods.end()) return;
    try {
        method->second.prepare(*request->params);
    } catch (const tolv_wire::DecodeError&) {
        // Answered with status::kInvalidArgument.
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    tolv_fuzz::for_each_message(reinterpret_cast<const char*>(data), size, size, prepare_call);
    return 0;
}
