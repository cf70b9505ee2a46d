/*
 * Serialises a response's status line and headers straight into a string, leaving out the framing
 * headers a handler set and writing the layer's own.
 */
#include "web/response_head.h"

#include <charconv>

#include <boost/beast/http/status.hpp>

namespace web::detail {
namespace {

namespace http = boost::beast::http;

void append_number(std::string& out, std::size_t value) {
  // A 64-bit size_t has at most 20 decimal digits, so 24 bytes always hold it.
  char digits[24];
  auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

bool framed_by_the_layer(http::field name) {
  return name == http::field::server || name == http::field::content_length || name == http::field::transfer_encoding ||
         name == http::field::connection;
}

void append_field(std::string& out, std::string_view name, std::string_view value) {
  out.append(name).append(": ").append(value).append("\r\n");
}

}  // namespace

void write_response_head(std::string& out, unsigned status, const http::fields& fields,
                         std::span<const default_field> defaults, std::string_view server_name,
                         std::optional<std::size_t> content_length, bool keep_alive) {
  out.append("HTTP/1.1 ");
  append_number(out, status);
  out.push_back(' ');
  // Beast's reason phrase for the code: 204 gives "HTTP/1.1 204 No Content".
  out.append(http::obsolete_reason(static_cast<http::status>(status))).append("\r\n");
  for (const auto& field : fields)
    if (!framed_by_the_layer(field.name())) append_field(out, field.name_string(), field.value());
  for (const default_field& field : defaults)
    if (fields.find(field.name) == fields.end()) append_field(out, field.name, field.value);
  append_field(out, "Server", server_name);
  if (content_length) {
    out.append("Content-Length: ");
    append_number(out, *content_length);
    out.append("\r\n");
  }
  if (!keep_alive) append_field(out, "Connection", "close");
  // The blank line ends the header section; the body follows it.
  out.append("\r\n");
}

}  // namespace web::detail
