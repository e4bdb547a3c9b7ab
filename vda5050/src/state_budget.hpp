#pragma once
// A state never exceeds the factsheet's msgLen. Should one grow past it
// (many action states kept), what is dropped first is the oldest action
// states that are done (FINISHED or FAILED), then the oldest errors; the
// order's nodes, edges and running actions stay, and are bounded by the
// message that brought them.
#include <cstddef>
#include <nlohmann/json.hpp>

namespace tolv_vda5050 {

// Room left for the header the hub adds (headerId, timestamp, version,
// manufacturer, serial number) and its separators.
constexpr std::size_t kStateHeaderAllowance = 512;

// Trims `state` (a body without header) so that it and its header fit
// `max_bytes`; the count of entries dropped.
std::size_t fit_state(nlohmann::json& state, std::size_t max_bytes);

}  // namespace tolv_vda5050
