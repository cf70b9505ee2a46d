#pragma once

#include "web/handler.h"
#include "web/method.h"
#include "web/request.h"
#include "web/response.h"

#include <array>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace web {

// A tree of path segments. At each level a static segment is tried before
// <int>, then <string>, then <path>; a branch that does not lead to a route
// for the request's method gives way to the next one, as if each method had
// its own tree.
class router {
 public:
  router();
  ~router();
  router(router&&) noexcept;
  router& operator=(router&&) noexcept;

  // Throws std::invalid_argument for a malformed pattern or a route that
  // is already registered for the method.
  void add(method m, std::string_view pattern, handler h);

  // Matches decoded path segments; fills the parameters on success.
  const handler* match(method m, const std::vector<std::string>& segments,
                       std::vector<request::route_param>& params) const;

  // The methods that have a route for these segments, in the layer's
  // order of methods.
  std::vector<method> methods_for(const std::vector<std::string>& segments) const;

 private:
  struct node;
  node* find_or_create(std::string_view pattern);
  std::unique_ptr<node> root_;
};

// Splits the path of an origin-form target (the part before "?") into
// percent-decoded segments. Bytes that a strict URL grammar refuses ("[",
// "|", "^" ...) are taken as they are; false when the target does not start
// with "/" or a "%" in the path is not followed by two hex digits.
bool decode_path_segments(std::string_view target, std::vector<std::string>& segments);

}  // namespace web
