#pragma once
// Every trading route of /v1, one request target each (ticket 1 where the
// path takes one), for the tests that must cover them all.

namespace test {

struct trading_route {
  const char* method;
  const char* target;
};

inline constexpr trading_route trading_routes[] = {
    {"DELETE", "/v1/orders/1"},
    {"POST", "/v1/orders/limit"},
    {"PATCH", "/v1/orders/limit/1/parameters"},
    {"POST", "/v1/orders/stop"},
    {"PATCH", "/v1/orders/stop/1/parameters"},
    {"POST", "/v1/orders/market"},
    {"DELETE", "/v1/positions/1"},
    {"PATCH", "/v1/positions/1/parameters"},
};

}  // namespace test
