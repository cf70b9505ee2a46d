#pragma once

#include "web/request.h"
#include "web/response.h"

#include <functional>

namespace web {

// Fills the response before returning, or calls res.defer() to complete it
// later from another thread.
using handler = std::function<void(request& req, response& res)>;

}  // namespace web
