#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <boost/beast/http/fields.hpp>

namespace web::detail {

// A header that an answer carries unless its handler set one of that name.
struct default_field {
  std::string_view name;
  std::string_view value;
};

// Appends the status line and header section of an HTTP/1.1 answer to
// `out`: the handler's fields in their order, then each of `defaults` that
// the handler's fields lack, in their order, then "Server", then
// "Content-Length" (when given), then "Connection: close" unless the
// connection stays open. The layer owns the framing: a handler's own
// "Server", "Content-Length", "Transfer-Encoding" or "Connection" is left
// out. Built by hand into a reused string, so an answer costs no
// allocation once the connection's buffer has grown.
void write_response_head(std::string& out, unsigned status, const boost::beast::http::fields& fields,
                         std::span<const default_field> defaults, std::string_view server_name,
                         std::optional<std::size_t> content_length, bool keep_alive);

}  // namespace web::detail
