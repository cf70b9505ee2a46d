// The WebSocket registration message on arbitrary text and binary frames,
// and the token it carries through verification, as the endpoint does.

#include "fuzz_support.h"
#include "http/verify_token.h"
#include "web/log_guard.h"
#include "ws/client_message.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quiet_logs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string message(fuzz::text(data, size));
  for (const bool is_binary : {false, true}) {
    try {
      const api::client_message parsed = api::parse_client_message(message, is_binary);
      api::verify_token(parsed.token, fuzz::token_issuer, fuzz::token_key);
    } catch (const std::exception& e) {
      web::log_excerpt(e.what());
    }
  }
  return 0;
}
