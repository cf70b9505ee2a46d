/*
 * Checks the router and the request type on their own, without a server. make_router builds a
 * table whose handlers write their own name into the body, so calling the returned handler
 * identifies the match. Targets are first split and percent-decoded by decode_path_segments, then
 * match picks the handler by method and segments and fills the typed parameters. Further tests
 * cover refused patterns, targets not in origin form, query and header reading, and the typed
 * per-request context.
 */
#include "web/router.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace web {
namespace {

// The routes of a gateway-like table; each handler writes its name.
router make_router() {
  router r;
  // Each handler captures its own copy of the name, so it stays valid after make_router returns.
  auto named = [](std::string name) { return [name](request&, response& res) { res.set_body(name); }; };
  r.add(method::get, "/v1/orders", named("orders"));
  r.add(method::get, "/v1/orders/<int>", named("order"));
  r.add(method::del, "/v1/orders/<int>", named("cancel"));
  r.add(method::post, "/v1/orders/limit", named("limit"));
  r.add(method::get, "/v1/orders/history", named("history"));
  r.add(method::patch, "/v1/orders/limit/<int>/parameters", named("limit params"));
  r.add(method::get, "/v1/symbols/<string>/spec", named("spec"));
  // A <path> parameter takes the rest of the target, slashes included, and is only accepted as the
  // last segment.
  r.add(method::get, "/static/<path>", named("static"));
  r.add(method::get, "/", named("root"));
  return r;
}

struct route_case {
  method m;
  std::string target;
  std::string expected;  // empty: no route (the catch-all's turn)
  std::vector<request::route_param> params;
};

TEST(router, matches_targets_to_routes_and_parameters) {
  using p = std::vector<request::route_param>;
  // An integer parameter takes an optional sign and must fit a signed 64-bit value, so one above
  // the maximum, a lone sign, two signs, a fraction or trailing letters mean no match. Decoding
  // comes before matching: %2B5 reads as +5, and %2F inside a string segment is a slash within
  // that segment, not a separator. A <string> may be empty but never spans two segments, and the
  // query is ignored.
  const std::vector<route_case> cases = {
      {method::get, "/v1/orders", "orders", {}},
      {method::get, "/v1/orders/42", "order", p{std::int64_t{42}}},
      {method::get, "/v1/orders/+7", "order", p{std::int64_t{7}}},
      {method::get, "/v1/orders/-7", "order", p{std::int64_t{-7}}},
      {method::get, "/v1/orders/9223372036854775807", "order", p{std::int64_t{9223372036854775807}}},
      {method::get, "/v1/orders/-9223372036854775808", "order", p{INT64_MIN}},
      {method::get, "/v1/orders/9223372036854775808", "", {}},
      {method::get, "/v1/orders/1.5", "", {}},
      {method::get, "/v1/orders/+", "", {}},
      {method::get, "/v1/orders/+-1", "", {}},
      {method::get, "/v1/orders/%2B5", "order", p{std::int64_t{5}}},
      {method::get, "/v1/orders/12a", "", {}},
      {method::get, "/v1/orders/", "", {}},
      {method::del, "/v1/orders/42", "cancel", p{std::int64_t{42}}},
      // Static segments are never taken as parameters.
      {method::get, "/v1/orders/history", "history", {}},
      // A known path with another method is left to the catch-all.
      {method::get, "/v1/orders/limit", "", {}},
      {method::post, "/v1/orders", "", {}},
      {method::patch, "/v1/orders/limit/5/parameters", "limit params", p{std::int64_t{5}}},
      {method::get, "/v1/symbols/EURUSD/spec", "spec", p{std::string("EURUSD")}},
      {method::get, "/v1/symbols/EUR%2FUSD.m%20x/spec", "spec", p{std::string("EUR/USD.m x")}},
      {method::get, "/v1/symbols/EURUSD/spec?x=1", "spec", p{std::string("EURUSD")}},
      // Bytes a strict URL grammar refuses: in the query they are not
      // looked at, in the path they are part of the segment.
      {method::get, "/v1/symbols/EURUSD/spec?x=[1]&y={|^}&z=%zz", "spec", p{std::string("EURUSD")}},
      {method::get, "/v1/symbols/[EUR|USD]^/spec", "spec", p{std::string("[EUR|USD]^")}},
      {method::get, "/v1/symbols//spec", "spec", p{std::string()}},
      {method::get, "/v1/symbols/a/b/spec", "", {}},
      {method::get, "/static/css/site.css", "static", p{std::string("css/site.css")}},
      {method::get, "/static/a%2Fb", "static", p{std::string("a/b")}},
      {method::get, "/", "root", {}},
      {method::get, "/unknown", "", {}},
  };
  router r = make_router();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(method_name(c.m)) + " " + c.target);
    std::vector<std::string> segments;
    // Every target here has a path in origin form with valid escapes, so decoding must succeed and
    // only the match may fail; the %zz in a query is not decoded here.
    ASSERT_TRUE(decode_path_segments(c.target, segments));
    std::vector<request::route_param> params;
    // A null handler means no route for this method and path; params are checked only after a
    // match.
    const handler* h = r.match(c.m, segments, params);
    if (c.expected.empty()) {
      EXPECT_EQ(h, nullptr);
      continue;
    }
    ASSERT_NE(h, nullptr);
    request req;
    response res;
    (*h)(req, res);
    // The body holds the name the matched handler wrote, which identifies the route.
    EXPECT_EQ(res.body(), c.expected);
    EXPECT_EQ(params, c.params);
  }
}

TEST(router, refuses_malformed_patterns_and_duplicates) {
  router r;
  r.add(method::get, "/a/<int>", [](request&, response&) {});
  // The same method and pattern again throws, while another method on that pattern is a separate
  // route. A pattern without a leading slash, an unknown parameter type and a <path> that is not
  // last are refused.
  EXPECT_THROW(r.add(method::get, "/a/<int>", [](request&, response&) {}), std::invalid_argument);
  EXPECT_NO_THROW(r.add(method::post, "/a/<int>", [](request&, response&) {}));
  EXPECT_THROW(r.add(method::get, "a", [](request&, response&) {}), std::invalid_argument);
  EXPECT_THROW(r.add(method::get, "/a/<double>", [](request&, response&) {}), std::invalid_argument);
  EXPECT_THROW(r.add(method::get, "/a/<path>/b", [](request&, response&) {}), std::invalid_argument);
}

TEST(router, refuses_targets_that_are_not_origin_form) {
  std::vector<std::string> segments;
  // Absolute form, a malformed escape in the path and the asterisk form are all refused.
  EXPECT_FALSE(decode_path_segments("http://host/a", segments));
  EXPECT_FALSE(decode_path_segments("/a%zz", segments));
  EXPECT_FALSE(decode_path_segments("*", segments));
}

TEST(request, reads_query_values_decoded_and_in_order) {
  // Keys and values are percent-decoded. A plus in a value becomes a space while %2B stays a plus,
  // a key without = has an empty value, and repeated keys keep their order.
  request req(method::get, "/v1/ticks?symbol=EURUSD&symbol%5B%5D=X&symbol=GBP%2BUSD&from=-5&flag&e=&q=a+b", {}, {});
  EXPECT_EQ(req.path(), "/v1/ticks");
  EXPECT_EQ(req.query_values("symbol"), (std::vector<std::string>{"EURUSD", "GBP+USD"}));
  EXPECT_EQ(req.query_values("symbol[]"), (std::vector<std::string>{"X"}));
  EXPECT_EQ(req.query_value("from"), "-5");
  EXPECT_EQ(req.query_value("q"), "a b");
  EXPECT_EQ(req.query_value("e"), "");
  EXPECT_TRUE(req.has_query("flag"));
  EXPECT_EQ(req.query_value("flag"), "");
  EXPECT_FALSE(req.has_query("missing"));
  EXPECT_EQ(req.query_value("missing"), std::nullopt);
  EXPECT_TRUE(req.query_values("missing").empty());
  EXPECT_TRUE(request(method::get, "/a", {}, {}).query_values("a").empty());
}

TEST(request, reads_odd_bytes_and_bad_escapes_of_one_value_without_losing_the_others) {
  // A bad or cut-off escape stays as sent within its own value: %zz, %4 and a trailing % are kept,
  // while %41 before a trailing % still decodes to A.
  request req(method::get, "/v1/ticks?symbol[]=X&symbol=EUR%zzUSD&symbol=GBPUSD&x=[1]{}|^&t=%4&u=100%&v=%41%", {}, {});
  EXPECT_EQ(req.query_values("symbol[]"), (std::vector<std::string>{"X"}));
  // A bad escape stays as sent; the rest of the value is decoded.
  EXPECT_EQ(req.query_values("symbol"), (std::vector<std::string>{"EUR%zzUSD", "GBPUSD"}));
  EXPECT_EQ(req.query_value("x"), "[1]{}|^");
  EXPECT_EQ(req.query_value("t"), "%4");
  EXPECT_EQ(req.query_value("u"), "100%");
  EXPECT_EQ(req.query_value("v"), "A%");
  // Keys must match exactly, so a symbol[] key is not found as symbol.
  EXPECT_FALSE(request(method::get, "/a?symbol[]=EURUSD", {}, {}).has_query("symbol"));
}

TEST(request, reads_headers_case_insensitively_and_keeps_a_typed_context) {
  boost::beast::http::fields headers;
  headers.set("Authorization", "Bearer x");
  request req(method::post, "/a", headers, "body");
  EXPECT_EQ(req.header("authorization"), "Bearer x");
  // A missing header reads as an empty string; has_header is what tells absence apart.
  EXPECT_EQ(req.header("Origin"), "");
  EXPECT_FALSE(req.has_header("Origin"));

  struct login_context {
    std::uint64_t login = 0;
  };
  // find_context returns null until context<T>() has created the value, and afterwards the same
  // object, so the login set through context is read back.
  EXPECT_EQ(req.find_context<login_context>(), nullptr);
  req.context<login_context>().login = 7;
  ASSERT_NE(req.find_context<login_context>(), nullptr);
  EXPECT_EQ(req.find_context<login_context>()->login, 7u);
}

}  // namespace
}  // namespace web
