#pragma once
// Calls of an idempotency store as a test makes them: one claim, settle or
// release at a time, each waited for, with requests made of a body alone.

#include "idempotency/idempotency_store.h"

#include <future>
#include <string>

namespace api::testing {

inline claim_outcome claim_now(idempotency_store& store, std::uint64_t login, const std::string& key,
                               const std::string& body) {
  std::promise<claim_outcome> outcome;
  store.claim(login, key, request_fingerprint("POST", "/v1/orders/market", body),
              [&](claim_outcome made) { outcome.set_value(std::move(made)); });
  return outcome.get_future().get();
}

inline void settle_now(idempotency_store& store, const idempotency_claim& claimed, kept_answer answer,
                       bool provisional = false) {
  std::promise<void> done;
  store.settle(claimed, std::move(answer), provisional, [&] { done.set_value(); });
  done.get_future().get();
}

inline void release_now(idempotency_store& store, const idempotency_claim& claimed) {
  std::promise<void> done;
  store.release(claimed, [&] { done.set_value(); });
  done.get_future().get();
}

}  // namespace api::testing
