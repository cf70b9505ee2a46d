#pragma once
// The start-up steps that reach the trade server: load the Manager API
// library, make the manager interface and connect the one session.

#include <memory>

#include "app/config.h"
#include "mt5/mt5_factory.h"
#include "mt5/mt5_manager.h"

namespace korvex {

// The library loader; empty when the library could not be found, loaded or
// accepted (the reason has been logged then).
std::unique_ptr<mt5_factory> load_manager_library();

// The connected session, or empty when the interface could not be made or
// the session could not connect (the reason has been logged then).
std::shared_ptr<mt5_manager> connect_manager(const mt5_factory& factory, const config& settings);

}  // namespace korvex
