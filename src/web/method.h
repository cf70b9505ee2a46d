#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace web {

enum class method { get, post, put, patch, del, options, head };

// Every method the layer knows, in the enum's order.
const std::array<method, 7>& all_methods();

std::string_view method_name(method m);
std::optional<method> method_from_name(std::string_view name);

}  // namespace web
