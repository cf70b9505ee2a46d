// The query parsers of the /v1 routes on an arbitrary query string: the
// "symbol" list, the history window and the time range. Their only failures
// are the gateway's error (code 3) and the bad-cast error of a number.

#include <boost/lexical_cast.hpp>

#include "fuzz_support.h"
#include "http/query_params.h"
#include "mt5/errors.h"

namespace {

template <class Parse>
void parse(Parse&& steps) {
  try {
    steps();
  } catch (const korvex::exception&) {
  } catch (const boost::bad_lexical_cast&) {}
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quiet_logs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view query = fuzz::text(data, size);
  const web::request req(web::method::get, "/v1/history?" + std::string(query), {}, {});
  parse([&] { api::parse_symbols_param(req); });
  parse([&] { api::parse_history_window(req); });
  parse([&] { api::parse_time_range(req); });
  // The whole input as one number's text, as a decoded value would be.
  parse([&] { api::int64_param(std::string(query), "from"); });
  parse([&] { api::uint32_param(std::string(query), "limit"); });
  return 0;
}
