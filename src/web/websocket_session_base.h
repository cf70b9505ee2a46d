#pragma once

#include "web/session_registry.h"

#include <string>

namespace web::detail {

// What a websocket_connection handle asks of its session, from any thread.
class websocket_session_base : public session {
 public:
  // Messages (or a close request) were queued: start writing.
  virtual void notify() = 0;
  // Drops the connection at once (a client that does not read); the close
  // callback gets the reason.
  virtual void abort(std::string reason) = 0;
};

}  // namespace web::detail
