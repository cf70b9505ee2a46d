/*
 * Builds a manager session over the fake interface and connects it. During that connect, the
 * fake's RequestSubscribe hands over the request sink. notify later pushes processed requests into
 * that sink, as the library's own thread would.
 */
#include "scripted_session.h"

#include <stdexcept>

namespace korvex::testing {

using ::testing::_;

scripted_session::scripted_session() {
  ON_CALL(fake, RequestSubscribe(_)).WillByDefault([this](IMTRequestSink* sink) {
    request_sink_ = sink;
    return MT_RET_OK;
  });
  // The no-op deleter stops the session's shared pointer from deleting the fake, which is a member
  // owned by this object.
  session_ = std::make_shared<mt5_manager>(std::shared_ptr<IMTManagerAPI>(&fake, [](IMTManagerAPI*) {}), manager_login);
  // The sink is captured only if connect subscribed it, so a missing sink counts as a failed
  // setup.
  if (!session_->connect("127.0.0.1:443", "manager", 1000) || request_sink_ == nullptr) {
    throw std::runtime_error("the scripted session did not connect");
  }
}

scripted_session::~scripted_session() { session_.reset(); }

void scripted_session::notify(std::uint32_t id, MTAPIRES code, std::uint64_t ticket, std::uint64_t source) const {
  recording_request processed;
  processed.ID(id);
  processed.SourceLogin(source);
  processed.ResultRetcode(code);
  processed.ResultOrder(ticket);
  request_sink_->OnRequestUpdate(&processed);
}

}  // namespace korvex::testing
