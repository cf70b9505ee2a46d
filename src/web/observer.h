#pragma once

#include "web/method.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace web {

// One registered route. Routes are numbered in registration order from 0,
// so a caller can keep per-route figures in an array.
struct route_info {
  web::method method = web::method::get;
  std::string pattern;
  std::size_t index = 0;
};

// What an observer hears of every answered request.
struct request_record {
  // The request's method; nothing when the request could not be read or
  // its method is not one the layer knows.
  std::optional<web::method> method;
  // The matched route; null when no route matched (catch-all, refusals
  // before routing, errors while reading).
  const route_info* route = nullptr;
  unsigned status = 0;
  // From the moment the request was read to the moment its answer is
  // handed to the connection for writing.
  std::chrono::steady_clock::duration elapsed{};
};

// Runs on an I/O thread once per answer: it must be quick, and it must not
// block or throw.
using request_observer = std::function<void(const request_record&)>;

}  // namespace web
