#pragma once
// The revocations of a gateway without Redis, kept in its memory and in a
// file that outlives its restarts: a JSON object of fields and the second
// each is kept until, replaced whole and durably on every revocation.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>

#include "revocation/revocation_store.h"

namespace korvex::revocation {

class file_revocations final : public revocation_store {
 public:
  using clock = std::function<std::int64_t()>;  // seconds since 1970

  // Reads `path` (none yet counts as empty) and publishes what it holds.
  // Throws std::runtime_error when the file exists and cannot be read:
  // starting without it would let revoked tokens through again.
  file_revocations(std::filesystem::path path, publisher publish, clock now);

  // Publishes first, then writes: a failed write leaves the revocation in
  // force here and throws store_error with `applied` set.
  void revoke(const entry& added) override;
  // Nothing comes from elsewhere; expired entries go at the next revocation.
  void refresh() override {}

 private:
  const std::filesystem::path path_;
  const publisher publish_;
  const clock now_;
  std::mutex lock_;
  revocation_list list_;
};

}  // namespace korvex::revocation
