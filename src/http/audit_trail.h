#pragma once
// The audit trail of the trading routes: for every request that could
// place, change or close, one JSON line in the audit file saying who sent
// what from where and what came of it. A line is begun when the request
// arrives (the request's parts are copied then, as the request itself may be
// gone by the time the trade is decided) and finished with the answer,
// before the answer is released to the client: also when the client has
// gone meanwhile, since the trade happened all the same.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "audit/audit_file.h"
#include "platform/mt5_api.h"
#include "web/request.h"
#include "web/response.h"

namespace api {

// What the trade server decided.
struct trade_verdict {
  MTAPIRES code = 0;
  std::uint64_t ticket = 0;
};

class audit_trail;

// One request's line, begun and not yet written.
class audit_entry {
 public:
  // The trade server decided: the line says so besides the answer.
  void note_verdict(MTAPIRES code, std::uint64_t ticket) { verdict_ = trade_verdict{code, ticket}; }
  // Writes the line with `answer`; only the first call writes.
  void finish(const web::response& answer);

 private:
  friend class audit_trail;
  audit_entry() = default;

  std::shared_ptr<korvex::audit::audit_file> file_;
  // Everything the line says but the outcome.
  nlohmann::ordered_json line_;
  std::chrono::steady_clock::time_point started_;
  std::optional<trade_verdict> verdict_;
  std::atomic<bool> finished_{false};
};

class audit_trail {
 public:
  // `gateway` names this gateway in every line.
  audit_trail(std::shared_ptr<korvex::audit::audit_file> file, std::string gateway);

  // Begins the line of `req`; `login` is that of its verified token, or 0
  // when its token was refused (the line then names no token at all).
  std::shared_ptr<audit_entry> begin(const web::request& req, std::uint64_t login) const;
  // Begins and finishes at once: for a request refused before any route.
  void refused(const web::request& req, std::uint64_t login, const web::response& answer) const;

 private:
  std::shared_ptr<korvex::audit::audit_file> file_;
  std::string gateway_;
};

// What of a request's body a line keeps: trading bodies are small, and a
// large one (which no trading route accepts) must not let one client fill
// the disk; "body_bytes" gives the whole size.
inline constexpr std::size_t audited_body_bytes = 4096;

}  // namespace api
