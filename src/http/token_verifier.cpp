#include "http/token_verifier.h"

#include <algorithm>
#include <cstring>

namespace api {
namespace {

std::atomic<std::uint64_t> last_verifier_id{0};

}  // namespace

token_verifier::token_verifier(token_rules rules, std::size_t capacity)
    : rules_(std::move(rules)),
      shard_capacity_(std::max<std::size_t>(1, capacity / shard_count)),
      id_(last_verifier_id.fetch_add(1) + 1) {}

token_verifier::token_verifier(std::string issuer, std::string key, std::size_t capacity)
    : token_verifier(single_key_rules(std::move(issuer), std::move(key)), capacity) {}

void token_verifier::replace_keys(std::shared_ptr<const token_keys> keys) {
  const std::lock_guard guard(rules_lock_);
  rules_.keys = std::move(keys);
  keys_generation_.fetch_add(1);
}

void token_verifier::replace_revocations(std::shared_ptr<const korvex::revocation::revocation_list> revoked) {
  const std::lock_guard guard(rules_lock_);
  revoked_ = std::move(revoked);
  revocations_generation_.fetch_add(1);
}

std::pair<std::shared_ptr<const korvex::revocation::revocation_list>, std::uint64_t> token_verifier::revocations()
    const {
  const std::lock_guard guard(rules_lock_);
  return {revoked_, revocations_generation_.load()};
}

namespace {

bool names(const korvex::revocation::revocation_list& revoked, const token_grant& grant) {
  return revoked.refuses(grant.login, grant.jti, grant.issued_at);
}

}  // namespace

token_verifier::shard& token_verifier::shard_of(std::string_view token) const {
  // The high bits: the low ones also pick the bucket inside the shard.
  return shards_[(text_hash{}(token) >> 32) % shard_count];
}

token_verifier::thread_slot& token_verifier::thread_slot_of(std::string_view token) {
  thread_local std::array<thread_slot, thread_slots> slots;
  // A token ends with its signature, whose last bytes are as good as random:
  // they pick the slot without a hash of the whole text.
  std::uint64_t tail = 0;
  const std::size_t length = std::min(token.size(), sizeof tail);
  if (length > 0) std::memcpy(&tail, token.data() + token.size() - length, length);
  return slots[((tail * 0x9E3779B97F4A7C15u) >> 60) & (thread_slots - 1)];
}

bool token_verifier::current(const remembered_grant& remembered, std::int64_t now) const {
  return remembered.grant.valid_at(now) && remembered.keys_generation == keys_generation_.load() &&
         remembered.revocations_generation == revocations_generation_.load();
}

token_grant token_verifier::verify(std::string_view token) const { return verify_at(token, unix_now()); }

token_grant token_verifier::verify_at(std::string_view token, std::int64_t now) const {
  thread_slot& slot = thread_slot_of(token);
  if (slot.verifier == id_ && slot.token == token && current(slot.grant, now)) return slot.grant.grant;
  remembered_grant verified = checked(token, now);
  if (token.size() <= thread_token_limit) {
    slot.verifier = id_;
    slot.token.assign(token);
    slot.grant = verified;
  }
  return std::move(verified.grant);
}

token_verifier::remembered_grant token_verifier::checked(std::string_view token, std::int64_t now) const {
  shard& s = shard_of(token);
  {
    const std::lock_guard guard(s.lock);
    const auto found = s.grants.find(token);
    if (found != s.grants.end()) {
      if (found->second.grant.valid_at(now) && found->second.keys_generation == keys_generation_.load()) {
        if (found->second.revocations_generation == revocations_generation_.load()) return found->second;
        // Checked against the revocations made since, without the
        // signature and the parses.
        const auto [revoked, generation] = revocations();
        if (!names(*revoked, found->second.grant)) {
          found->second.revocations_generation = generation;
          return found->second;
        }
      }
      s.grants.erase(found);
    }
  }
  // The rules are copied so that keys replaced meanwhile stay alive for this
  // check, and the grant is marked with the generation it was checked under.
  remembered_grant verified;
  token_rules rules;
  std::shared_ptr<const korvex::revocation::revocation_list> revoked;
  {
    const std::lock_guard guard(rules_lock_);
    rules = rules_;
    verified.keys_generation = keys_generation_.load();
    revoked = revoked_;
    verified.revocations_generation = revocations_generation_.load();
  }
  // Verified outside the shard's lock: the signature and the parses are the
  // slow part.
  verified.grant = verify_token_at(token, rules, now);
  if (names(*revoked, verified.grant)) throw token_error("token revoked");
  remember(s, token, verified, now);
  return verified;
}

std::size_t token_verifier::remembered() const {
  std::size_t count = 0;
  for (shard& s : shards_) {
    const std::lock_guard guard(s.lock);
    count += s.grants.size();
  }
  return count;
}

// A full shard first drops the tokens that have expired; when none has, it
// drops an arbitrary one, whose client pays one full verification next time.
void token_verifier::remember(shard& s, std::string_view token, const remembered_grant& grant, std::int64_t now) const {
  const std::lock_guard guard(s.lock);
  if (s.grants.contains(token)) {
    return;  // another thread verified it meanwhile
  }
  if (s.grants.size() >= shard_capacity_) {
    std::erase_if(s.grants, [now](const auto& entry) { return !entry.second.grant.valid_at(now); });
    if (s.grants.size() >= shard_capacity_) {
      s.grants.erase(s.grants.begin());
    }
  }
  s.grants.emplace(std::string(token), grant);
}

}  // namespace api
