#include "app/audit_steps.h"

#include <unistd.h>

#include <exception>
#include <string>

#include <spdlog/spdlog.h>

namespace korvex {
namespace {

// "host:port": the machine and the listener, what an operator finds a
// gateway of the fleet by.
std::string gateway_name(const config& settings) {
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
  return std::string(host) + ":" + std::to_string(settings.http_port);
}

}  // namespace

bool open_audit_trail(const config& settings, std::shared_ptr<audit::audit_file>& file,
                      std::shared_ptr<const api::audit_trail>& trail) {
  if (settings.audit_file.empty()) return true;
  try {
    file = std::make_shared<audit::audit_file>(settings.audit_file);
  } catch (const std::exception& error) {
    spdlog::critical("{}", error.what());
    return false;
  }
  trail = std::make_shared<api::audit_trail>(file, gateway_name(settings));
  spdlog::info("audit trail: {} as {}", settings.audit_file, gateway_name(settings));
  return true;
}

}  // namespace korvex
