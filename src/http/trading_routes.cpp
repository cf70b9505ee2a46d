#include "http/trading_routes.h"

namespace api {

// Trading is not served yet: every trading route answers 501 Not Implemented
// until the trade operations are wired in here.
trading_handlers make_trading_handlers(const std::shared_ptr<korvex::mt5_manager>&) {
  const web::handler not_implemented = [](web::request&, web::response& res) { res.set_status(501); };
  return {not_implemented, not_implemented, not_implemented, not_implemented,
          not_implemented, not_implemented, not_implemented};
}

}  // namespace api
