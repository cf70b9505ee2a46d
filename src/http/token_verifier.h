#pragma once
// Token verification under one set of rules, with a bounded memory of the
// tokens already verified: a client sends the same token on every request,
// and after the first it costs a lookup instead of two JSON parses and a
// signature check. The keys can be replaced while requests are verified.
//
// The memory has two levels. Each thread first looks in a few slots of its
// own, which hold the tokens it verified lately: a connection stays on one
// thread and sends one token, so most requests end there, without a lock and
// without hashing the whole token. Behind them are the shards, shared by all
// threads under one lock each. Both levels let a token through only under
// the same checks (its own times, the keys' and the revocations' generation).

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "http/verify_token.h"
#include "revocation/revocation_list.h"

namespace api {

class token_verifier {
 public:
  // At most `capacity` tokens are remembered (spread over the shards).
  explicit token_verifier(token_rules rules, std::size_t capacity = 4096);
  // One issuer and one HMAC key, as single_key_rules gives.
  token_verifier(std::string issuer, std::string key, std::size_t capacity = 4096);

  // As verify_token_at with these rules. A remembered token is let through
  // only while the clock stays within its own "nbf"/"iat" and "exp" and the
  // keys stay those it was verified with; otherwise it is verified afresh,
  // which refuses it with its reason. A token that the revocations name is
  // refused with "token revoked", a remembered one too. Safe to call from many threads at once.
  token_grant verify(std::string_view token) const;
  // The same at time `now` (seconds since 1970).
  token_grant verify_at(std::string_view token, std::int64_t now) const;

  // From now on tokens are verified with `keys`; a remembered token is
  // verified again on its next use, so one whose key is gone is refused.
  void replace_keys(std::shared_ptr<const token_keys> keys);

  // From now on the tokens `revoked` names are refused, remembered ones at
  // their next use.
  void replace_revocations(std::shared_ptr<const korvex::revocation::revocation_list> revoked);

  // How many tokens are remembered now.
  std::size_t remembered() const;

 private:
  struct text_hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  // One lock per shard, so threads verifying different tokens rarely wait
  // for each other.
  // A grant, the generation of the keys that verified it and that of the
  // revocations it was last checked against.
  struct remembered_grant {
    token_grant grant;
    std::uint64_t keys_generation = 0;
    std::uint64_t revocations_generation = 0;
  };
  struct shard {
    std::mutex lock;
    std::unordered_map<std::string, remembered_grant, text_hash, std::equal_to<>> grants;
  };
  static constexpr std::size_t shard_count = 16;

  // One slot of a thread's own memory, tagged with the verifier that filled
  // it (0: empty).
  struct thread_slot {
    std::uint64_t verifier = 0;
    std::string token;
    remembered_grant grant;
  };
  static constexpr std::size_t thread_slots = 16;
  // Longer tokens are rare and go to the shards only, so a thread's slots
  // hold at most thread_slots times this.
  static constexpr std::size_t thread_token_limit = 1024;
  static thread_slot& thread_slot_of(std::string_view token);

  // Whether a grant remembered earlier still lets its token through at `now`
  // without another look at the revocations.
  bool current(const remembered_grant& remembered, std::int64_t now) const;
  // The shards' answer: remembered, or verified afresh and remembered.
  remembered_grant checked(std::string_view token, std::int64_t now) const;
  shard& shard_of(std::string_view token) const;
  void remember(shard& s, std::string_view token, const remembered_grant& grant, std::int64_t now) const;
  // The revocations in force and their generation.
  std::pair<std::shared_ptr<const korvex::revocation::revocation_list>, std::uint64_t> revocations() const;

  // rules_.keys and keys_generation_ change together under rules_lock_, and
  // so do revoked_ and revocations_generation_; the generations are also
  // read without it, by a lookup that only compares.
  mutable std::mutex rules_lock_;
  token_rules rules_;
  std::atomic<std::uint64_t> keys_generation_{0};
  std::shared_ptr<const korvex::revocation::revocation_list> revoked_ =
      std::make_shared<const korvex::revocation::revocation_list>();
  std::atomic<std::uint64_t> revocations_generation_{0};
  const std::size_t shard_capacity_;
  mutable std::array<shard, shard_count> shards_;
  // Unique in the process and never 0, unlike an address: a verifier made
  // where an earlier one was finds none of that one's thread slots its own.
  const std::uint64_t id_;
};

}  // namespace api
