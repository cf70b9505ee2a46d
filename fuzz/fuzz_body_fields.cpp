// A trading route's body on arbitrary bytes: parsed once, then every field a
// route reads, by its kind. Failures are the JSON library's exceptions, which
// the route error rule answers with 500, and the text the rule would log.

#include "fuzz_support.h"
#include "http/body_fields.h"
#include "web/log_guard.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quiet_logs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  nlohmann::json body;
  try {
    body = api::parse_body(fuzz::text(data, size));
  } catch (const std::exception& e) {
    web::log_excerpt(e.what());
    return 0;
  }
  for (const char* name : {"symbol", "type", "comment"}) {
    try {
      api::string_field(body, name);
    } catch (const std::exception& e) {
      web::log_excerpt(e.what());
    }
  }
  for (const char* name : {"volume", "price", "stopLoss", "takeProfit"}) {
    try {
      api::number_field(body, name);
    } catch (const std::exception& e) {
      web::log_excerpt(e.what());
    }
  }
  return 0;
}
