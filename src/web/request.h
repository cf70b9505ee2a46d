#pragma once

#include "web/header_fields.h"
#include "web/method.h"

#include <any>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/ip/address.hpp>

namespace web {

struct route_info;

// One parsed HTTP request as handlers and middleware see it.
class request {
 public:
  using route_param = std::variant<std::int64_t, std::string>;

  request() = default;
  request(web::method m, std::string target, header_fields headers, std::string body);
  // Fields kept in other memory (tests, tools): copied into fields of the
  // request's own.
  template <class Allocator>
  request(web::method m, std::string target, const boost::beast::http::basic_fields<Allocator>& headers,
          std::string body)
      : request(m, std::move(target), header_fields{}, std::move(body)) {
    copy_fields(headers, headers_);
  }

  web::method method() const { return method_; }
  // False for a method the layer has no name for (the server answers such
  // a request 405 once the middleware let it through); method() then
  // reads get.
  bool method_known() const { return method_known_; }
  void mark_method_unknown() { method_known_ = false; }
  // The target as received: path and query string.
  const std::string& target() const { return target_; }
  // The path part of the target, still percent-encoded.
  std::string_view path() const;
  // The query part of the target without "?", still percent-encoded.
  std::string_view query_string() const;
  const std::string& body() const { return body_; }

  // Header names compare case-insensitively; an absent header reads "".
  std::string header(std::string_view name) const;
  bool has_header(std::string_view name) const;
  const header_fields& headers() const { return headers_; }

  // Query parameters, percent-decoded ("+" reads as a blank), each key and
  // value on its own: any byte is taken, and a "%" not followed by two hex
  // digits stays as sent. Keys compare exactly: "symbol" and "symbol[]"
  // are different keys.
  std::vector<std::string> query_values(std::string_view key) const;
  std::optional<std::string> query_value(std::string_view key) const;
  bool has_query(std::string_view key) const;

  // Parameters of the matched route pattern, in pattern order: <int> gives
  // an int64, <string> and <path> give decoded text.
  const std::vector<route_param>& params() const { return params_; }
  std::int64_t int_param(std::size_t index) const { return std::get<std::int64_t>(params_.at(index)); }
  const std::string& string_param(std::size_t index) const { return std::get<std::string>(params_.at(index)); }
  void set_params(std::vector<route_param> params) { params_ = std::move(params); }
  // The route that took the request; null until routing matched one.
  const route_info* route() const { return route_; }
  void set_route(const route_info* route) { route_ = route; }

  // The client's address as the connection saw it (a proxy's, behind one);
  // unspecified when the connection could not tell.
  const boost::asio::ip::address& client_address() const { return client_address_; }
  void set_client_address(const boost::asio::ip::address& address) { client_address_ = address; }

  // Per-request context filled by the context middleware. context<T>()
  // creates a value-initialised T on first use.
  template <class T>
  T& context() {
    if (!context_.has_value()) context_.emplace<T>();
    return std::any_cast<T&>(context_);
  }
  template <class T>
  const T* find_context() const {
    return std::any_cast<T>(&context_);
  }

 private:
  web::method method_ = web::method::get;
  bool method_known_ = true;
  std::string target_;
  header_fields headers_;
  std::string body_;
  std::vector<route_param> params_;
  const route_info* route_ = nullptr;
  boost::asio::ip::address client_address_;
  std::any context_;
};

}  // namespace web
