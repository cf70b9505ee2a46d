/*
 * Maps methods to and from their upper-case names by a linear scan of one seven-entry table.
 */
#include "web/method.h"

#include <array>
#include <utility>

namespace web {
namespace {

constexpr std::array<std::pair<method, std::string_view>, 7> names{{
    {method::get, "GET"},
    {method::post, "POST"},
    {method::put, "PUT"},
    {method::patch, "PATCH"},
    {method::del, "DELETE"},
    {method::options, "OPTIONS"},
    {method::head, "HEAD"},
}};

}  // namespace

// The array is static, so the returned reference stays valid for the program's life.
const std::array<method, 7>& all_methods() {
  static constexpr std::array<method, 7> methods{method::get, method::post,    method::put, method::patch,
                                                 method::del, method::options, method::head};
  return methods;
}

std::string_view method_name(method m) {
  for (const auto& [value, name] : names)
    if (value == m) return name;
  // Only for a value outside the table's seven.
  return "?";
}

std::optional<method> method_from_name(std::string_view name) {
  // The match is exact and case-sensitive: "get" gives nothing.
  for (const auto& [value, text] : names)
    if (text == name) return value;
  return std::nullopt;
}

}  // namespace web
