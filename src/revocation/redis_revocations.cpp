#include "revocation/redis_revocations.h"

#include <spdlog/spdlog.h>

#include <random>

#include "metrics/gateway_metrics.h"
#include "redis/script.h"

namespace korvex::revocation {
namespace {

// Both in one hash slot, for a Redis Cluster.
const std::vector<std::string> keys{"korvex:{revoked}:entries", "korvex:{revoked}:version"};

// Drops the expired entries, refuses a new one beyond the limit, keeps the
// later time of a field given twice, and changes the version to the
// caller's fresh one. ARGV: field, kept until, now, limit, version.
const redis::script revoke_script(R"lua(
local all = redis.call('HGETALL', KEYS[1])
for i = 1, #all, 2 do
  if tonumber(all[i + 1]) < tonumber(ARGV[3]) then redis.call('HDEL', KEYS[1], all[i]) end
end
local old = redis.call('HGET', KEYS[1], ARGV[1])
if not old and redis.call('HLEN', KEYS[1]) >= tonumber(ARGV[4]) then return 0 end
if not old or tonumber(old) < tonumber(ARGV[2]) then redis.call('HSET', KEYS[1], ARGV[1], ARGV[2]) end
redis.call('SET', KEYS[2], ARGV[5])
return 1
)lua");

// The version, and the whole hash only when the version is not the
// caller's. ARGV: the version the caller holds.
const redis::script check_script(R"lua(
local version = redis.call('GET', KEYS[2]) or ''
if version == ARGV[1] then return {version} end
return {version, redis.call('HGETALL', KEYS[1])}
)lua");

// Random, so that a Redis that lost its data and counts again can never
// hand back a version a gateway already holds.
std::string fresh_version() {
  thread_local std::mt19937_64 bits{std::random_device{}()};
  return std::to_string(bits()) + std::to_string(bits());
}

std::int64_t seconds_of(const std::string& text) {
  std::size_t used = 0;
  const long long value = std::stoll(text, &used);
  if (used != text.size()) throw std::invalid_argument("not a time: " + text);
  return value;
}

}  // namespace

redis_revocations::redis_revocations(std::shared_ptr<redis::client> redis, publisher publish, clock now)
    : redis_(std::move(redis)), publish_(std::move(publish)), now_(std::move(now)) {
  publish_(list_);
}

void redis_revocations::revoke(const entry& added) {
  redis::client::command words{"EVAL", revoke_script.source(), std::to_string(keys.size())};
  words.insert(words.end(), keys.begin(), keys.end());
  for (const std::string& argument : {added.field(), std::to_string(added.kept_until), std::to_string(now_()),
                                      std::to_string(entry_limit), fresh_version()}) {
    words.push_back(argument);
  }
  const auto answer = redis_->run_sync(std::move(words));
  if (!answer || answer->type != redis::reply::kind::integer) {
    throw store_error(answer ? "Redis refused the revocation: " + answer->text : "Redis did not answer", false);
  }
  if (answer->integer == 0) throw store_error("the revocation list is full", false);
  // In force here at once; the next check reads the whole list again.
  const std::lock_guard guard(lock_);
  list_ = std::make_shared<const revocation_list>(list_->with(added));
  version_.reset();
  publish_(list_);
}

void redis_revocations::refresh() {
  if (checking_.exchange(true)) return;
  std::string held;
  {
    const std::lock_guard guard(lock_);
    // A version Redis never writes, so that the first check reads the list.
    held = version_.value_or("unread");
  }
  redis_->eval(check_script, keys, {held}, [this](std::optional<redis::reply> answer) {
    take(answer);
    checking_.store(false);
  });
}

void redis_revocations::take(const std::optional<redis::reply>& answer) {
  if (!answer || answer->type != redis::reply::kind::array || answer->elements.empty()) {
    metrics::revocations().refresh_failures.add();
    return note_reachable(false);
  }
  note_reachable(true);
  if (answer->elements.size() < 2) return;
  const std::string& version = answer->elements[0].text;
  try {
    std::map<std::string, std::int64_t, std::less<>> fields;
    const auto& flat = answer->elements[1].elements;
    for (std::size_t i = 0; i + 1 < flat.size(); i += 2) fields.emplace(flat[i].text, seconds_of(flat[i + 1].text));
    auto read = std::make_shared<const revocation_list>(std::move(fields));
    const std::lock_guard guard(lock_);
    list_ = std::move(read);
    version_ = version;
    publish_(list_);
  } catch (const std::exception& error) {
    // Said once per version: the list is read again when it changes.
    const std::lock_guard guard(lock_);
    version_ = version;
    metrics::revocations().refresh_failures.add();
    spdlog::error("revocations: the list in Redis cannot be read, the last one read stays in force: {}", error.what());
  }
}

// Told once per change, not on every beat of an outage.
void redis_revocations::note_reachable(bool reachable) {
  const std::lock_guard guard(lock_);
  if (unreachable_ == !reachable) return;
  unreachable_ = !reachable;
  if (unreachable_) {
    spdlog::error("revocations: Redis does not answer, the list last read ({} entries) stays in force", list_->size());
  } else {
    spdlog::info("revocations: read from Redis again");
  }
}

}  // namespace korvex::revocation
