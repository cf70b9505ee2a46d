#pragma once
// The commands of the control interface: one JSON object per line in, one
// JSON object per line out ({"ok": true, ...} or {"ok": false, "error": ...}).

#include <string>

namespace sim {

class server;

std::string run_control_command(server& target, const std::string& line);

}  // namespace sim
