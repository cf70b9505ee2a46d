/*
 * Holds the revoked fields as text, next to a sorted set of the login entries decoded once at
 * construction. refuses answers a jti with one map lookup and a login with one range search. with
 * and trimmed copy the fields into a fresh list, whose constructor checks every field again.
 */
#include "revocation/revocation_list.h"

#include <charconv>
#include <stdexcept>

namespace korvex::revocation {
namespace {

constexpr std::string_view jti_prefix = "jti:";
constexpr std::string_view login_prefix = "login:";

template <typename Number>
std::optional<Number> number_of(std::string_view text) {
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Empty text or trailing bytes give nothing: "12a" fails.
  if (error != std::errc{} || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// (login, issued_before) of a login entry's field; nothing for any other.
std::optional<std::pair<std::uint64_t, std::int64_t>> login_entry(std::string_view field) {
  if (!field.starts_with(login_prefix)) return std::nullopt;
  field.remove_prefix(login_prefix.size());
  const auto colon = field.find(':');
  // The first ':' splits, so "login:7:-5" gives (7, -5) and "login:7" is refused.
  if (colon == std::string_view::npos) return std::nullopt;
  const auto login = number_of<std::uint64_t>(field.substr(0, colon));
  const auto issued_before = number_of<std::int64_t>(field.substr(colon + 1));
  if (!login || !issued_before) return std::nullopt;
  return std::pair(*login, *issued_before);
}

}  // namespace

std::string entry::field() const {
  if (!jti.empty()) return std::string(jti_prefix) + jti;
  // A jti entry ignores login and issued_before.
  return std::string(login_prefix) + std::to_string(login) + ":" + std::to_string(issued_before);
}

revocation_list::revocation_list(std::map<std::string, std::int64_t, std::less<>> fields) : fields_(std::move(fields)) {
  for (const auto& [field, kept_until] : fields_) {
    // "jti:" alone is neither a jti entry nor a login entry, so it is refused.
    if (field.starts_with(jti_prefix) && field.size() > jti_prefix.size()) continue;
    const auto login = login_entry(field);
    if (!login) throw std::invalid_argument("not a revocation: " + field);
    logins_.insert(*login);
  }
}

bool revocation_list::refuses(std::uint64_t login, std::string_view jti, std::optional<std::int64_t> issued_at) const {
  if (!jti.empty() && fields_.contains(std::string(jti_prefix).append(jti))) return true;
  // Any entry of the login revoking tokens issued after this one's "iat".
  if (issued_at == std::numeric_limits<std::int64_t>::max()) return false;
  const auto later =
      logins_.lower_bound({login, issued_at ? *issued_at + 1 : std::numeric_limits<std::int64_t>::min()});
  return later != logins_.end() && later->first == login;
}

revocation_list revocation_list::with(const entry& added) const {
  auto fields = fields_;
  const auto [place, inserted] = fields.emplace(added.field(), added.kept_until);
  // A duplicate keeps the later kept_until, so revoking again never shortens an entry.
  if (!inserted) place->second = std::max(place->second, added.kept_until);
  return revocation_list(std::move(fields));
}

revocation_list revocation_list::trimmed(std::int64_t now) const {
  auto fields = fields_;
  // An entry kept until exactly `now` stays, and kept_for_good never goes.
  std::erase_if(fields, [now](const auto& field) { return field.second < now; });
  return revocation_list(std::move(fields));
}

}  // namespace korvex::revocation
