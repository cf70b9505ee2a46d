#pragma once
// The tokens operators have revoked before their "exp": one token by its
// "jti", or every token of a login issued before a time (a token without
// "iat" counts as issued before any time). Each entry is kept until a time
// after which the tokens it names are refused anyway, or for good.
//
// An entry's text form, which the revocation file and Redis keep, is a field
// naming it ("jti:<jti>", "login:<login>:<issued_before>") and the second
// until which it is kept. A list is a value: a change makes a new list.

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace korvex::revocation {

inline constexpr std::int64_t kept_for_good = std::numeric_limits<std::int64_t>::max();

// One revocation: `jti` when not empty, else every token of `login` whose
// "iat" is before `issued_before` or absent.
struct entry {
  std::string jti;
  std::uint64_t login = 0;
  std::int64_t issued_before = 0;
  std::int64_t kept_until = kept_for_good;

  std::string field() const;
};

class revocation_list {
 public:
  revocation_list() = default;
  // From fields and their kept_until; throws std::invalid_argument naming a
  // field that is not an entry's.
  explicit revocation_list(std::map<std::string, std::int64_t, std::less<>> fields);

  // Whether a token of `login` with this "jti" (empty: none) and "iat" is
  // revoked.
  bool refuses(std::uint64_t login, std::string_view jti, std::optional<std::int64_t> issued_at) const;

  // This list with `added` too; a field already there keeps the later
  // kept_until of the two.
  revocation_list with(const entry& added) const;
  // This list without the entries kept only until before `now`.
  revocation_list trimmed(std::int64_t now) const;

  const std::map<std::string, std::int64_t, std::less<>>& fields() const { return fields_; }
  std::size_t size() const { return fields_.size(); }

 private:
  std::map<std::string, std::int64_t, std::less<>> fields_;
  // (login, issued_before) of the login entries, for a lookup by range.
  std::set<std::pair<std::uint64_t, std::int64_t>> logins_;
};

}  // namespace korvex::revocation
