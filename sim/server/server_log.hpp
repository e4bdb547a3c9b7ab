#pragma once
// tolv-sim's own lines on standard error: "tolv-sim: <level>: <text>".
// Never given credentials.
#include <string>

namespace tolv_sim {

void server_log(const char* level, const std::string& text);

}  // namespace tolv_sim
