#pragma once
// The idempotency keys of a fleet of gateways, in one Redis: a retry that
// reaches any gateway finds the first request's claim or answer. Each step
// on a key is one Lua script, atomic in Redis (idempotency_scripts.h). Keys
// are named korvex:idem:{<login>}:<key>, the login a hash tag so that a
// Redis Cluster keeps one login's keys on one node; each lives 24 hours
// from its first request. Claims and settles are replicated writes of the
// client: through a failover they count only once a replica had them.
// Nothing here waits for Redis: the client's thread hears every reply.

#include "idempotency/idempotency_store.h"
#include "redis/client.h"

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace api {

class redis_idempotency_store final : public idempotency_store {
 public:
  // Runs work off the client's thread, where it may block as a route
  // handler may (the web server's I/O threads).
  using poster = std::function<void(std::function<void()>)>;

  redis_idempotency_store(std::shared_ptr<korvex::redis::client> redis, idempotency_times times, poster post);

  // `done` runs through the poster. A claim whose reply did not come is
  // answered as unavailable; Redis may have kept it all the same, so it is
  // given up before the store's next claim goes out (and again until Redis
  // has heard it): a retry after the refusal finds its key free instead of
  // a claim that nobody runs.
  void claim(std::uint64_t login, std::string_view key, std::string fingerprint, claim_handler done) override;
  // `then` runs on the client's thread once Redis has replied, or at once
  // when it cannot be reached: an answer it did not keep leaves the claim
  // running, then unknown, then lost, and never lets a retry trade again.
  void settle(const idempotency_claim& claimed, kept_answer answer, bool provisional, done_handler then) override;
  void release(const idempotency_claim& claimed, done_handler then) override;

 private:
  // The claims that got no reply, shared with the client's handlers, which
  // may run after the store has gone.
  struct unanswered_claims {
    void remember(idempotency_claim claimed);
    std::deque<idempotency_claim> take();

    std::mutex lock;
    std::deque<idempotency_claim> claims;
  };

  // Sends a release for every claim that got no reply, then runs `then`;
  // a release that Redis did not hear either is kept for the next time.
  void give_up_unanswered(std::function<void()> then);

  std::shared_ptr<korvex::redis::client> redis_;
  idempotency_times times_;
  poster post_;
  std::shared_ptr<unanswered_claims> unanswered_ = std::make_shared<unanswered_claims>();
};

// The Redis key that holds `key` of `login`.
std::string redis_key_name(std::uint64_t login, std::string_view key);

}  // namespace api
