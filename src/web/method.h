#pragma once

#include <optional>
#include <string_view>

namespace web {

enum class method { get, post, put, patch, del, options, head };

std::string_view method_name(method m);
std::optional<method> method_from_name(std::string_view name);

} // namespace web
