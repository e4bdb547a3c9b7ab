#pragma once
// Arguments that are secrets, left out of the journal: null stands in their
// place. The login password always, since it guards the simulator itself;
// the passwords of the simulated controller's Wi-Fi and hotspot unless the
// simulator runs with --journal-secrets, for tests that check them.
#include <string_view>

#include <nlohmann/json.hpp>

namespace tolv_sim {

// `params` as to_json() gives them; arguments of any other shape stay as
// they are.
void mask_secrets(std::string_view method, nlohmann::json& params, bool show_controller_secrets);

}  // namespace tolv_sim
