#pragma once

#include "web/response.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace web {

// Answers a file under root for the decoded relative path, or 404 when the
// path leaves root (".." segments, absolute paths, symlinks pointing out) or
// names no regular file.
void serve_static_file(const std::filesystem::path& root, std::string_view relative, response& res);

// Content type for a file name by its extension; "application/octet-stream"
// when unknown.
std::string_view content_type_for(const std::filesystem::path& file);

}  // namespace web
