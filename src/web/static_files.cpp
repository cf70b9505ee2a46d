/*
 * Serves one file from a root directory. The relative path must be made of plain segments. Root
 * and target are then made canonical, which resolves symlinks, and the target must lie strictly
 * below the root and be a regular file. It is then read whole into the response body. Every
 * refusal or failure becomes an empty 404 through not_found. The content type comes from a
 * lowercase extension lookup in a fixed table.
 */
#include "web/static_files.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <system_error>
#include <utility>

namespace web {
namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 14> content_types{{
    {".html", "text/html"},
    {".htm", "text/html"},
    {".css", "text/css"},
    {".js", "application/javascript"},
    {".json", "application/json"},
    {".txt", "text/plain"},
    {".xml", "application/xml"},
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".gif", "image/gif"},
    {".svg", "image/svg+xml"},
    {".ico", "image/x-icon"},
    {".wasm", "application/wasm"},
}};

// Only plain names: no "..", ".", empty, absolute or backslash segments.
bool is_plain_relative(std::string_view relative) {
  if (relative.empty() || relative.front() == '/' || relative.find('\\') != std::string_view::npos ||
      relative.find('\0') != std::string_view::npos)
    return false;
  std::filesystem::path p{std::string(relative)};
  return std::all_of(p.begin(), p.end(),
                     [](const std::filesystem::path& part) { return !part.empty() && part != "." && part != ".."; });
}

bool is_inside(const std::filesystem::path& root, const std::filesystem::path& file) {
  // Compares the paths part by part. The file must repeat every root part and have at least one
  // more, so root itself is refused. With root /srv/www, /srv/www/a.css passes and /srv/wwwx/a.css
  // fails.
  auto [root_end, file_at] = std::mismatch(root.begin(), root.end(), file.begin(), file.end());
  return root_end == root.end() && file_at != file.end();
}

void not_found(response& res) {
  res.set_status(404);
  res.set_body({});
}

}  // namespace

std::string_view content_type_for(const std::filesystem::path& file) {
  std::string extension = file.extension().string();
  // Lowercased so that ".PNG" matches the ".png" entry; the unsigned char parameter keeps tolower
  // defined for bytes above 127.
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const auto& [ext, type] : content_types)
    if (ext == extension) return type;
  return "application/octet-stream";
}

void serve_static_file(const std::filesystem::path& root, std::string_view relative, response& res) {
  if (!is_plain_relative(relative)) return not_found(res);
  std::error_code ec;
  // Resolving symlinks of both sides shows where the file really is.
  auto real_root = std::filesystem::canonical(root, ec);
  if (ec) return not_found(res);
  // canonical fails with an error code when the target does not exist, which ends in 404.
  auto real_file = std::filesystem::canonical(root / std::string(relative), ec);
  if (ec || !is_inside(real_root, real_file) || !std::filesystem::is_regular_file(real_file, ec)) return not_found(res);
  std::ifstream in(real_file, std::ios::binary);
  if (!in) return not_found(res);
  std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  res.set_status(200);
  res.set_body(std::move(body));
  res.set_header("Content-Type", content_type_for(real_file));
}

}  // namespace web
