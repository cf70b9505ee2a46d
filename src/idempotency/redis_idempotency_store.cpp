/*
 * Implements the store on Redis by running one script per step on the key that redis_key_name
 * gives for the login and key. A claim first gives up every earlier claim that got no reply, then
 * sends the claim script as a replicated eval; read_claim turns its reply into a claim_outcome,
 * which reaches `done` through the poster. Claims without a reply go into `unanswered_`, a queue
 * shared by pointer with the reply handlers and capped at most_unanswered. Settle and release run
 * their handler once a reply or a failure comes, whatever the reply says.
 */
#include "idempotency/redis_idempotency_store.h"

#include "idempotency/idempotency_scripts.h"

#include <atomic>
#include <charconv>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace api {
namespace {

using korvex::redis::reply;

// Script arguments are decimal millisecond counts; 1500 ms is sent as "1500".
std::string milliseconds(std::chrono::milliseconds span) { return std::to_string(span.count()); }

// Accepts only text that is a whole decimal int; "200" gives 200, while "200x", "" or a number too
// large for int give nullopt.
std::optional<int> whole_number(const std::string& text) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The claim script's reply; anything else than it can answer (an error, no
// reply at all) reads as unavailable.
claim_outcome read_claim(const std::optional<reply>& answered, idempotency_claim claimed) {
  using kind = claim_outcome::kind;
  claim_outcome outcome;
  if (!answered || answered->type != reply::kind::array || answered->elements.empty()) return outcome;
  const std::vector<reply>& words = answered->elements;
  const std::string& word = words[0].text;
  // Only "first" carries the claim, so only that caller holds an owner to settle or release with
  // later.
  if (word == "first") {
    outcome.what = kind::first;
    outcome.claim = std::move(claimed);
  } else if (word == "replay" && words.size() == 4) {
    if (const auto status = whole_number(words[1].text)) {
      outcome.what = kind::replay;
      outcome.answer = {*status, words[2].text, words[3].text};
    }
  } else if ((word == "in_progress" || word == "unknown") && words.size() == 2) {
    outcome.what = word == "unknown" ? kind::unknown : kind::in_progress;
    outcome.wait = std::chrono::milliseconds(words[1].integer);
  } else if (word == "lost") {
    outcome.what = kind::lost;
  } else if (word == "mismatch") {
    outcome.what = kind::mismatch;
  }
  return outcome;
}

// Claims without a reply kept for their release at most; past it the oldest
// is left to run out like the claim of a gateway that died.
constexpr std::size_t most_unanswered = 10000;

// The reply is ignored: `then` runs whether Redis answered or not, and an empty `then` is skipped.
korvex::redis::client::reply_handler then_on_reply(idempotency_store::done_handler then) {
  return [then = std::move(then)](const std::optional<reply>&) {
    if (then) then();
  };
}

}  // namespace

// Login 42 and key "abc" give "korvex:idem:{42}:abc"; the key is appended as it is, unescaped.
std::string redis_key_name(std::uint64_t login, std::string_view key) {
  std::string name = "korvex:idem:{" + std::to_string(login) + "}:";
  name.append(key);
  return name;
}

redis_idempotency_store::redis_idempotency_store(std::shared_ptr<korvex::redis::client> redis, idempotency_times times,
                                                 poster post)
    : redis_(std::move(redis)), times_(times), post_(std::move(post)) {}

void redis_idempotency_store::claim(std::uint64_t login, std::string_view key, std::string fingerprint,
                                    claim_handler done) {
  // A fresh owner per claim; settle and release send it with the key, so each script call carries
  // which claim it is for.
  idempotency_claim claimed{login, std::string(key), new_claim_owner()};
  // Positional: fingerprint, owner, running time, late window, lifetime, in the order the claim
  // script receives them.
  std::vector<std::string> arguments{std::move(fingerprint), claimed.owner, milliseconds(times_.running),
                                     milliseconds(times_.late_window), milliseconds(times_.lifetime)};
  // The claim goes out only once the releases of earlier unanswered claims have had replies or
  // failed, so none of them can land after it; the lambda holds its own copies of the shared
  // pointers.
  give_up_unanswered([redis = redis_, post = post_, unanswered = unanswered_, claimed = std::move(claimed),
                      arguments = std::move(arguments), done = std::move(done)] {
    redis->eval_replicated(
        idempotency_scripts::claim(), {redis_key_name(claimed.login, claimed.key)}, arguments,
        [post, unanswered, claimed, done](std::optional<reply> answered) {
          // A missing reply may still mean Redis kept the claim, so it is remembered for release
          // before the next claim.
          if (!answered) unanswered->remember(claimed);
          post([outcome = read_claim(answered, claimed), done]() mutable { done(std::move(outcome)); });
        });
  });
}

// At 10000 remembered claims the oldest is dropped before the new one is added, so the queue never
// grows past that.
void redis_idempotency_store::unanswered_claims::remember(idempotency_claim claimed) {
  const std::lock_guard held(lock);
  if (claims.size() == most_unanswered) claims.pop_front();
  claims.push_back(std::move(claimed));
}

// Empties the queue under the lock in one swap; claims remembered after this wait for the next
// call.
std::deque<idempotency_claim> redis_idempotency_store::unanswered_claims::take() {
  const std::lock_guard held(lock);
  return std::exchange(claims, {});
}

void redis_idempotency_store::give_up_unanswered(std::function<void()> then) {
  auto pending = unanswered_->take();
  // With nothing pending, `then` runs at once on the caller's thread.
  if (pending.empty()) return then();
  // `then` once every release has had its reply or failed: one sent again
  // as a whole script (Redis did not know it yet) would come after it.
  struct countdown {
    std::atomic<std::size_t> left;
    std::function<void()> then;
  };
  const auto waiting = std::make_shared<countdown>();
  // The count is set before any release is sent, so an early reply cannot reach zero too soon;
  // with three pending, the third reply to arrive runs `then`.
  waiting->left = pending.size();
  waiting->then = std::move(then);
  for (auto& claimed : pending) {
    // Copied first because `claimed` is moved into the handler within the same call.
    const std::string name = redis_key_name(claimed.login, claimed.key);
    const std::string owner = claimed.owner;
    redis_->eval(idempotency_scripts::release(), {name}, {owner},
                 [unanswered = unanswered_, waiting, claimed = std::move(claimed)](std::optional<reply> answered) {
                   // A release that failed is remembered again but still counts down, so `then`
                   // never waits on it.
                   if (!answered) unanswered->remember(claimed);
                   if (--waiting->left == 0) waiting->then();
                 });
  }
}

void redis_idempotency_store::settle(const idempotency_claim& claimed, kept_answer answer, bool provisional,
                                     done_handler then) {
  // Arguments in order: owner, "1" or "0" for provisional, the status in decimal, content type,
  // body, late window.
  redis_->eval_replicated(idempotency_scripts::settle(), {redis_key_name(claimed.login, claimed.key)},
                          {claimed.owner, provisional ? "1" : "0", std::to_string(answer.status),
                           std::move(answer.content_type), std::move(answer.body), milliseconds(times_.late_window)},
                          then_on_reply(std::move(then)));
}

void redis_idempotency_store::release(const idempotency_claim& claimed, done_handler then) {
  redis_->eval(idempotency_scripts::release(), {redis_key_name(claimed.login, claimed.key)}, {claimed.owner},
               then_on_reply(std::move(then)));
}

}  // namespace api
