/*
 * Builds and searches a tree of route patterns. add turns a pattern into a path of nodes through
 * find_or_create, one node per "/"-separated part, keyed by literal text or by <int>, <string> or
 * <path>. It then stores the handler in that node's slot for the method, and a second handler for
 * the same slot throws. match walks the decoded segments depth first, collecting parameters and
 * backing out of any branch that ends without a handler for the method. decode_path_segments
 * splits a request path the same way split_pattern splits a pattern, so the two line up segment
 * for segment.
 */
#include "web/router.h"

#include <charconv>
#include <stdexcept>

#include "web/percent_decode.h"

namespace web {

// handlers is indexed by slot(m), so each method's underlying value must lie in 0..6; an empty
// handler means no route for that method here.
struct router::node {
  std::map<std::string, std::unique_ptr<node>, std::less<>> statics;
  std::unique_ptr<node> int_child;
  std::unique_ptr<node> string_child;
  std::unique_ptr<node> path_child;
  std::array<handler, 7> handlers;
};

namespace {

// Example: "/a/b" gives "a","b"; "/" gives one empty part; "/a/" gives "a","" so a trailing slash
// makes a distinct route. The views point into the caller's pattern.
std::vector<std::string_view> split_pattern(std::string_view pattern) {
  if (pattern.empty() || pattern.front() != '/')
    throw std::invalid_argument("route pattern must start with '/': " + std::string(pattern));
  std::vector<std::string_view> parts;
  pattern.remove_prefix(1);
  while (true) {
    auto slash = pattern.find('/');
    parts.push_back(pattern.substr(0, slash));
    if (slash == std::string_view::npos) break;
    pattern.remove_prefix(slash + 1);
  }
  return parts;
}

// Optional sign, then decimal digits within the signed 64-bit range.
bool parse_int64(std::string_view text, std::int64_t& value) {
  // from_chars rejects a leading '+', so it is stripped here; "+-5" must still fail, since
  // from_chars alone would accept "-5". Out-of-range text such as "9223372036854775808" fails
  // through ec, and "12a" fails the end check.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '-') return false;
  }
  if (text.empty()) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc{} && end == text.data() + text.size();
}

std::size_t slot(method m) { return static_cast<std::size_t>(m); }

}  // namespace

router::router() : root_(std::make_unique<node>()) {}
router::~router() = default;
router::router(router&&) noexcept = default;
router& router::operator=(router&&) noexcept = default;

router::node* router::find_or_create(std::string_view pattern) {
  auto parts = split_pattern(pattern);
  node* at = root_.get();
  for (std::size_t i = 0; i < parts.size(); ++i) {
    auto part = parts[i];
    std::unique_ptr<node>* child;
    if (part == "<int>") {
      child = &at->int_child;
    } else if (part == "<string>") {
      child = &at->string_child;
    } else if (part == "<path>") {
      // The <path> node takes all remaining segments, so nothing may follow it.
      if (i + 1 != parts.size()) throw std::invalid_argument("<path> must end the pattern: " + std::string(pattern));
      child = &at->path_child;
    } else {
      // Any other bracketed part, such as "<uint>", is refused rather than taken as literal text.
      if (part.find('<') != std::string_view::npos)
        throw std::invalid_argument("unknown route parameter in " + std::string(pattern));
      // operator[] inserts an empty pointer for a new literal, filled just below.
      child = &at->statics[std::string(part)];
    }
    if (!*child) *child = std::make_unique<node>();
    at = child->get();
  }
  return at;
}

void router::add(method m, std::string_view pattern, handler h) {
  auto& target = find_or_create(pattern)->handlers[slot(m)];
  if (target)
    throw std::invalid_argument("route registered twice: " + std::string(method_name(m)) + " " + std::string(pattern));
  target = std::move(h);
}

namespace {

// Templated on Node so this free function can take the private router::node without naming it.
template <class Node>
const handler* match_from(const Node& at, method m, const std::vector<std::string>& segments, std::size_t index,
                          std::vector<request::route_param>& params) {
  // Null here lets the caller try the next kind of child instead of failing the whole match.
  if (index == segments.size()) {
    const auto& h = at.handlers[slot(m)];
    return h ? &h : nullptr;
  }
  const std::string& segment = segments[index];
  if (auto it = at.statics.find(segment); it != at.statics.end())
    if (auto* h = match_from(*it->second, m, segments, index + 1, params)) return h;
  std::int64_t number = 0;
  // "007" parses to 7 and "-3" to -3; a segment that fails to parse falls through to <string>.
  if (at.int_child && parse_int64(segment, number)) {
    params.emplace_back(number);
    if (auto* h = match_from(*at.int_child, m, segments, index + 1, params)) return h;
    // Drops this branch's parameter so a later branch starts with the same params.
    params.pop_back();
  }
  if (at.string_child) {
    params.emplace_back(segment);
    if (auto* h = match_from(*at.string_child, m, segments, index + 1, params)) return h;
    params.pop_back();
  }
  // Example: under "/static/<path>", segments "static","a","b" give rest "a/b"; "/static/" gives
  // "static","" and rest "". "/static" alone ends at the parent and never reaches here. Only the
  // <path> node's own handler is consulted.
  if (at.path_child) {
    std::string rest = segment;
    for (std::size_t i = index + 1; i < segments.size(); ++i) rest.append("/").append(segments[i]);
    if (const auto& h = at.path_child->handlers[slot(m)]) {
      params.emplace_back(std::move(rest));
      return &h;
    }
  }
  return nullptr;
}

}  // namespace

const handler* router::match(method m, const std::vector<std::string>& segments,
                             std::vector<request::route_param>& params) const {
  params.clear();
  return match_from(*root_, m, segments, 0, params);
}

// Runs one full match per method, in all_methods order, reusing one params vector.
std::vector<method> router::methods_for(const std::vector<std::string>& segments) const {
  std::vector<method> found;
  std::vector<request::route_param> params;
  for (method m : all_methods())
    if (match(m, segments, params)) found.push_back(m);
  return found;
}

// Splitting happens before decoding, so "/a%2Fb" yields the single segment "a/b" and cannot match
// a two-part pattern.
bool decode_path_segments(std::string_view target, std::vector<std::string>& segments) {
  std::string_view path = target.substr(0, target.find('?'));
  if (path.empty() || path.front() != '/') return false;
  path.remove_prefix(1);
  segments.clear();
  // Any byte the HTTP parser let through is part of a segment; only an
  // escape that does not decode leaves the path without a meaning. The
  // path "/" alone is one empty segment: the root route's pattern "/"
  // splits the same way.
  while (true) {
    auto slash = path.find('/');
    // emplace_back appends an empty string for percent_decode to fill; on failure segments is left
    // partly filled.
    if (!percent_decode(path.substr(0, slash), segments.emplace_back(), false)) return false;
    if (slash == std::string_view::npos) return true;
    path.remove_prefix(slash + 1);
  }
}

}  // namespace web
