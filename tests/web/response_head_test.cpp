#include "web/response_head.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace web::detail {
namespace {

namespace http = boost::beast::http;

struct head_case {
  const char* name;
  unsigned status;
  std::optional<std::size_t> length;
  bool keep_alive;
  const char* expected;
};

// The framing fields are the layer's: whatever a handler put there is left
// out, and the layer's own follow the handler's fields in a fixed order. A
// default comes right after the handler's fields, unless the handler set a
// field of its name (in any case).
TEST(response_head, writes_status_line_handler_fields_and_the_layers_framing) {
  http::fields fields;
  fields.set("Content-Type", "application/json");
  fields.set("Server", "handler");
  fields.set("Content-Length", "999");
  fields.set("Connection", "keep-alive");
  fields.set("Transfer-Encoding", "chunked");
  fields.insert("X-Twice", "1");
  fields.insert("X-Twice", "2");
  const default_field defaults[] = {{"Access-Control-Allow-Origin", "*"}, {"x-twice", "never"}, {"Vary", "Origin"}};
  const head_case cases[] = {
      {"ok with a body", 200, 42, true,
       "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nX-Twice: 1\r\nX-Twice: 2\r\n"
       "Access-Control-Allow-Origin: *\r\nVary: Origin\r\n"
       "Server: korvex\r\nContent-Length: 42\r\n\r\n"},
      {"no content, closing", 204, std::nullopt, false,
       "HTTP/1.1 204 No Content\r\nContent-Type: application/json\r\nX-Twice: 1\r\nX-Twice: 2\r\n"
       "Access-Control-Allow-Origin: *\r\nVary: Origin\r\n"
       "Server: korvex\r\nConnection: close\r\n\r\n"},
      {"a status without a known reason", 299, 0, true,
       "HTTP/1.1 299 <unknown-status>\r\nContent-Type: application/json\r\nX-Twice: 1\r\nX-Twice: 2\r\n"
       "Access-Control-Allow-Origin: *\r\nVary: Origin\r\n"
       "Server: korvex\r\nContent-Length: 0\r\n\r\n"},
  };
  for (const auto& c : cases) {
    std::string out = "kept";
    write_response_head(out, c.status, fields, defaults, "korvex", c.length, c.keep_alive);
    EXPECT_EQ(out, std::string("kept") + c.expected) << c.name;
  }
}

}  // namespace
}  // namespace web::detail
