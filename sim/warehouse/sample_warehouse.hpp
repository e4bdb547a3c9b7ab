#pragma once
// The sample warehouse the simulator ships: a 40 m x 24 m hall with outer
// walls and six shelf racks in two blocks, a charging station facing the
// west wall, twelve more stations on a path network (corridors, aisles, a
// Bezier loop and an arc to the dispatch point), a slow-down zone before
// the charger and a no-go zone. See docs/simulator.md for the plan.
#include "controller/controller.hpp"

namespace tolv_sim {

constexpr const char* kSampleWarehouseId = "warehouse";

tolv_interface::MapAllInfo sample_warehouse();

// Stores the sample warehouse on a controller and makes it the current
// map; a status of codes.hpp.
int install_sample_warehouse(Controller& controller);

}  // namespace tolv_sim
