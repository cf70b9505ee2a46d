/*
 * Answers path and query questions from the target string on demand: nothing is split or decoded
 * at construction, so each query look-up walks the whole query again, decoding every key and value
 * it passes.
 */
#include "web/request.h"

#include "web/percent_decode.h"

namespace web {
namespace {

// One key or value of a query. A bad escape costs that value its
// exactness, never the request.
std::string decode_query_part(std::string_view text) {
  std::string out;
  percent_decode(text, out, true);
  return out;
}

// Calls visit(key, value, has_value) for each "&"-separated parameter, in
// order; every byte is accepted.
template <class Visit>
void for_each_param(std::string_view query, Visit&& visit) {
  if (query.empty()) return;
  while (true) {
    auto amp = query.find('&');
    // With no "&" left the parameter is the rest of the query; "a=1&&b" yields "a", an empty key,
    // then "b".
    std::string_view param = query.substr(0, amp);
    auto eq = param.find('=');
    bool has_value = eq != std::string_view::npos;
    if (!visit(decode_query_part(param.substr(0, eq)),
               has_value ? decode_query_part(param.substr(eq + 1)) : std::string{}))
      return;
    if (amp == std::string_view::npos) return;
    query.remove_prefix(amp + 1);
  }
}

}  // namespace

request::request(web::method m, std::string target, header_fields headers, std::string body)
    : method_(m), target_(std::move(target)), headers_(std::move(headers)), body_(std::move(body)) {}

std::string_view request::path() const {
  std::string_view t = target_;
  // Without "?" the whole target is the path.
  return t.substr(0, t.find('?'));
}

std::string_view request::query_string() const {
  std::string_view t = target_;
  auto q = t.find('?');
  // A target ending in "?" gives an empty query, as does one without "?".
  return q == std::string_view::npos ? std::string_view{} : t.substr(q + 1);
}

std::string request::header(std::string_view name) const {
  auto it = headers_.find(name);
  return it == headers_.end() ? std::string{} : std::string(it->value());
}

bool request::has_header(std::string_view name) const { return headers_.find(name) != headers_.end(); }

std::vector<std::string> request::query_values(std::string_view key) const {
  std::vector<std::string> values;
  for_each_param(query_string(), [&](const std::string& k, std::string v) {
    // Keys are compared after decoding, so "sym%62ol" matches "symbol".
    if (k == key) values.push_back(std::move(v));
    return true;
  });
  return values;
}

std::optional<std::string> request::query_value(std::string_view key) const {
  std::optional<std::string> found;
  for_each_param(query_string(), [&](const std::string& k, std::string v) {
    if (k != key) return true;
    // Only the first parameter with the key counts; returning false stops the walk.
    found = std::move(v);
    return false;
  });
  return found;
}

// True also for a key sent without a value, such as "debug" in "?debug".
bool request::has_query(std::string_view key) const { return query_value(key).has_value(); }

}  // namespace web
