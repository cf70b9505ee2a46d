#include "mt5/dealer_requests.h"

#include "metrics/gateway_metrics.h"
#include "mt5/errors.h"

#include <exception>
#include <optional>

namespace korvex {

bool is_success_code(MTAPIRES code) noexcept {
  switch (code) {
    case MT_RET_OK:
    case MT_RET_REQUEST_INWAY:
    case MT_RET_REQUEST_ACCEPTED:
    case MT_RET_REQUEST_PROCESS:
    case MT_RET_REQUEST_PLACED:
    case MT_RET_REQUEST_DONE:
    case MT_RET_REQUEST_DONE_PARTIAL:
      return true;
    default:
      return false;
  }
}

namespace {

std::uint64_t settled(MTAPIRES code, std::uint64_t ticket) {
  if (!is_success_code(code)) throw exception(code);
  return ticket;
}

}  // namespace

std::uint64_t dealer_requests::exchange(const sender& send) {
  const metrics::gauge::hold in_flight(metrics::trades().in_flight);
  {
    const std::lock_guard lock(pending_requests_lock);
    ++sends_running;
  }
  std::uint32_t id = 0;
  MTAPIRES sent = MT_RET_ERROR;
  std::optional<early_verdict> early;
  try {
    sent = send(id);
  } catch (...) {
    end_send(id, false, early);
    throw;
  }
  auto verdict = end_send(id, sent == MT_RET_OK, early);
  if (sent != MT_RET_OK) throw exception(sent);
  if (early) return settled(early->code, early->ticket);
  return await(id, std::move(verdict));
}

std::future<std::uint64_t> dealer_requests::end_send(std::uint32_t id, bool sent,
                                                     std::optional<early_verdict>& early) {
  std::future<std::uint64_t> verdict;
  const std::lock_guard lock(pending_requests_lock);
  if (sent) {
    // The library may have answered while it still had the request; the
    // verdict waits here under the same lock that registers the request.
    if (const auto found = early_verdicts.find(id); found != early_verdicts.end()) {
      early = found->second;
      early_verdicts.erase(found);
    } else {
      verdict = pending_requests[id].promise.get_future();
    }
  }
  // With no send running, every verdict kept early is for an id that
  // nobody will claim.
  if (--sends_running == 0) early_verdicts.clear();
  return verdict;
}

std::uint64_t dealer_requests::await(std::uint32_t id, std::future<std::uint64_t> verdict) {
  const bool in_time =
      verdict.wait_for(std::chrono::milliseconds(timeout_ms.load())) == std::future_status::ready;
  bool answered = false;
  {
    const std::lock_guard lock(pending_requests_lock);
    if (const auto found = pending_requests.find(id); found != pending_requests.end()) {
      answered = found->second.answered;
      pending_requests.erase(found);
    }
  }
  // A verdict taken just as the wait ran out is being delivered right now.
  if (!in_time && !answered) {
    metrics::trades().timeouts.add();
    throw exception(MT_RET_REQUEST_TIMEOUT);
  }
  return verdict.get();
}

void dealer_requests::answer(std::uint32_t id, MTAPIRES code, std::uint64_t ticket) noexcept {
  metrics::trades().verdicts.add(code);
  try {
    std::promise<std::uint64_t> promise;
    {
      const std::lock_guard lock(pending_requests_lock);
      const auto found = pending_requests.find(id);
      if (found == pending_requests.end()) {
        if (sends_running > 0) keep_early(id, code, ticket);
        return;
      }
      if (found->second.answered) return;
      found->second.answered = true;
      promise = std::move(found->second.promise);
    }
    // Completed outside the lock: the waking sender takes it at once.
    if (is_success_code(code)) {
      promise.set_value(ticket);
    } else {
      promise.set_exception(std::make_exception_ptr(exception(code)));
    }
  } catch (...) {
    // Nothing may escape into the library's thread; without its verdict the
    // sender ends with a time-out.
  }
}

void dealer_requests::keep_early(std::uint32_t id, MTAPIRES code, std::uint64_t ticket) {
  const auto now = clock::now();
  // A sender claims its verdict the moment its send returns, long before
  // its own wait would have ended; anything older is nobody's.
  const auto stale_before = now - std::chrono::milliseconds(timeout_ms.load());
  std::erase_if(early_verdicts, [&](const auto& kept) { return kept.second.arrived < stale_before; });
  early_verdicts.try_emplace(id, early_verdict{code, ticket, now});
}

}  // namespace korvex
