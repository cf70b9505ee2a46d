#pragma once
// The start-up step of the audit trail: the file KORVEX_AUDIT_FILE names,
// and the gateway's name in its lines.

#include <memory>

#include "app/config.h"
#include "audit/audit_file.h"
#include "http/audit_trail.h"

namespace korvex {

// Opens the audit file: false (logged) when it cannot be opened. Both stay
// null when no file is named.
bool open_audit_trail(const config& settings, std::shared_ptr<audit::audit_file>& file,
                      std::shared_ptr<const api::audit_trail>& trail);

}  // namespace korvex
