#pragma once
// Where a gateway keeps the revocations: a file of its own, or the Redis of
// its fleet. Either way the store hands every new list to the token
// verifier through `publish`, which must be cheap and thread-safe.

#include <cstddef>
#include <functional>
#include <memory>
#include <stdexcept>

#include "revocation/revocation_list.h"

namespace korvex::revocation {

using publisher = std::function<void(std::shared_ptr<const revocation_list>)>;

// A revocation that could not be kept. `applied` tells whether this gateway
// refuses the tokens anyway (until its restart).
class store_error : public std::runtime_error {
 public:
  store_error(const std::string& why, bool applied) : std::runtime_error(why), applied(applied) {}
  const bool applied;
};

// Entries a store keeps at most, expired ones aside: a list well beyond any
// real use, whose every copy is still small.
inline constexpr std::size_t entry_limit = 100000;

class revocation_store {
 public:
  virtual ~revocation_store() = default;
  // Keeps `added` and publishes a list that holds it before returning, or
  // throws store_error. Called by one thread at a time.
  virtual void revoke(const entry& added) = 0;
  // Called on a steady beat: brings the published list up to date with
  // what other gateways revoked. Never blocks on the network.
  virtual void refresh() = 0;
};

}  // namespace korvex::revocation
