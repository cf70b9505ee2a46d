#include "idempotency/idempotency_scripts.h"

#include <string>

namespace api::idempotency_scripts {
namespace {

// Redis's time in milliseconds; as a whole number in a string, since Lua
// would write a large number in exponent form.
const std::string clock = R"(
local time = redis.call('TIME')
local now = tonumber(time[1]) * 1000 + math.floor(tonumber(time[2]) / 1000)
local function stamp(ms) return string.format('%.0f', ms) end
)";

// A final answer, or a provisional one whose window closed, is replayed; a
// claim left running past its deadline is unknown for one window more,
// then lost.
const std::string claim_source = clock + R"(
local kept = redis.call('HMGET', KEYS[1], 'fingerprint', 'state', 'until', 'status', 'type', 'body')
if not kept[1] then
  redis.call('HSET', KEYS[1], 'fingerprint', ARGV[1], 'owner', ARGV[2], 'state', 'running',
             'until', stamp(now + tonumber(ARGV[3])))
  redis.call('PEXPIRE', KEYS[1], ARGV[5])
  return {'first'}
end
if kept[1] ~= ARGV[1] then return {'mismatch'} end
local state, ends = kept[2], tonumber(kept[3])
if state == 'final' or (state == 'provisional' and now >= ends) then
  return {'replay', kept[4], kept[5], kept[6]}
end
if state == 'provisional' then return {'unknown', ends - now} end
if now < ends then return {'in_progress', ends - now} end
local window_ends = ends + tonumber(ARGV[4])
if now < window_ends then return {'unknown', window_ends - now} end
return {'lost'}
)";

// Only the claim's owner settles, and never over a final answer. HSET on a
// key that expired would make a key without a lifetime: the owner check
// finds no owner there first.
const std::string settle_source = clock + R"(
local kept = redis.call('HMGET', KEYS[1], 'owner', 'state')
if kept[1] ~= ARGV[1] or kept[2] == 'final' then return 0 end
local state = 'final'
if ARGV[2] == '1' then state = 'provisional' end
redis.call('HSET', KEYS[1], 'state', state, 'until', stamp(now + tonumber(ARGV[6])),
           'status', ARGV[3], 'type', ARGV[4], 'body', ARGV[5])
return 1
)";

const std::string release_source = R"(
local kept = redis.call('HMGET', KEYS[1], 'owner', 'state')
if kept[1] ~= ARGV[1] or kept[2] ~= 'running' then return 0 end
return redis.call('DEL', KEYS[1])
)";

}  // namespace

const korvex::redis::script& claim() {
  static const korvex::redis::script compiled{claim_source};
  return compiled;
}

const korvex::redis::script& settle() {
  static const korvex::redis::script compiled{settle_source};
  return compiled;
}

const korvex::redis::script& release() {
  static const korvex::redis::script compiled{release_source};
  return compiled;
}

}  // namespace api::idempotency_scripts
