#include "mt5/dealer_requests.h"

#include "metrics/gateway_metrics.h"
#include "mt5/errors.h"

#include <future>
#include <memory>
#include <utility>
#include <vector>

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

constexpr MTAPIRES server_shutdown = 15;

struct outcome {
  MTAPIRES code;
  std::uint64_t ticket;
};

}  // namespace

dealer_requests::~dealer_requests() { stop(); }

void dealer_requests::submit(const sender& send, verdict_handler done, verdict_handler late) {
  {
    const std::lock_guard lock(pending_requests_lock);
    if (stopping) throw exception(server_shutdown);
    // Before the send, so that a failure to start it sends nothing.
    if (!expiry.joinable()) expiry = std::thread([this] { expire_due(); });
    ++sends_running;
  }
  std::uint32_t id = 0;
  MTAPIRES sent = MT_RET_ERROR;
  std::optional<early_verdict> early;
  try {
    sent = send(id);
  } catch (...) {
    end_send(id, false, done, late, early);
    throw;
  }
  end_send(id, sent == MT_RET_OK, done, late, early);
  if (sent != MT_RET_OK) throw exception(sent);
  if (early) run(done, early->code, early->ticket);
}

std::uint64_t dealer_requests::exchange(const sender& send) {
  // Shared with the handler, which may still be returning when the sender
  // wakes and leaves.
  const auto verdict = std::make_shared<std::promise<outcome>>();
  auto result = verdict->get_future();
  submit(send, [verdict](MTAPIRES code, std::uint64_t ticket) { verdict->set_value({code, ticket}); });
  const outcome settled = result.get();
  if (!is_success_code(settled.code)) throw exception(settled.code);
  return settled.ticket;
}

void dealer_requests::end_send(std::uint32_t id, bool sent, verdict_handler& done, verdict_handler& late,
                               std::optional<early_verdict>& early) {
  verdict_handler forgotten;
  verdict_handler too_late;
  bool earliest = false;
  {
    const std::lock_guard lock(pending_requests_lock);
    if (sent && stopping) {
      // Sent while the session stopped: nothing will end its wait.
      too_late = std::move(done);
    } else if (sent) {
      // The library may have answered while it still had the request; the
      // verdict waits here under the same lock that registers the request.
      if (const auto found = early_verdicts.find(id); found != early_verdicts.end()) {
        early = found->second;
        early_verdicts.erase(found);
      } else {
        // An id still registered belongs to a request that the library has
        // given up on and now reuses; that one ends as timed out.
        if (const auto found = pending_requests.find(id); found != pending_requests.end()) forgotten = take(found).done;
        // Nor will a verdict come any more for an earlier request that timed
        // out under this id.
        timed_out_requests.erase(id);
        const deadline due{clock::now() + std::chrono::milliseconds(timeout_ms.load()), next_serial++, id};
        pending_requests.emplace(id, waiting{std::move(done), due, std::move(late)});
        earliest = deadlines.insert(due).first == deadlines.begin();
      }
    }
    // With no send running, every verdict kept early is for an id that
    // nobody will claim.
    if (--sends_running == 0) early_verdicts.clear();
  }
  if (earliest) deadlines_changed.notify_one();
  if (forgotten) run(forgotten, MT_RET_REQUEST_TIMEOUT, 0);
  if (too_late) run(too_late, server_shutdown, 0);
}

dealer_requests::waiting dealer_requests::take(std::unordered_map<std::uint32_t, waiting>::iterator found) {
  waiting taken = std::move(found->second);
  deadlines.erase(taken.due);
  pending_requests.erase(found);
  return taken;
}

void dealer_requests::keep_timed_out(std::uint32_t id, verdict_handler late) {
  const auto now = clock::now();
  while (!timed_out_order.empty() &&
         (timed_out_order.front().first <= now || timed_out_requests.size() >= late_bound)) {
    const auto [forget_at, old_id] = timed_out_order.front();
    timed_out_order.pop_front();
    // The id may have been taken by a later request since.
    if (const auto found = timed_out_requests.find(old_id);
        found != timed_out_requests.end() && found->second.forget_at == forget_at)
      timed_out_requests.erase(found);
  }
  const auto forget_at = now + late_window;
  timed_out_requests.insert_or_assign(id, timed_out{std::move(late), forget_at});
  timed_out_order.emplace_back(forget_at, id);
}

void dealer_requests::answer(std::uint32_t id, MTAPIRES code, std::uint64_t ticket) noexcept {
  metrics::trades().verdicts.add(code);
  verdict_handler done;
  try {
    const std::lock_guard lock(pending_requests_lock);
    const auto found = pending_requests.find(id);
    if (found == pending_requests.end()) {
      if (const auto late = timed_out_requests.find(id); late != timed_out_requests.end()) {
        if (late->second.forget_at > clock::now()) done = std::move(late->second.late);
        timed_out_requests.erase(late);
      } else if (sends_running > 0) {
        keep_early(id, code, ticket);
      }
      if (!done) return;
    } else {
      // The entry goes with its first verdict, so a repeat finds nobody.
      done = take(found).done;
    }
  } catch (...) {
    // Nothing may escape into the library's thread; without its verdict the
    // request ends with a time-out.
    return;
  }
  run(done, code, ticket);
}

void dealer_requests::keep_early(std::uint32_t id, MTAPIRES code, std::uint64_t ticket) {
  const auto now = clock::now();
  // A sender claims its verdict the moment its send returns, long before
  // its own wait would have ended; anything older is nobody's.
  const auto stale_before = now - std::chrono::milliseconds(timeout_ms.load());
  std::erase_if(early_verdicts, [&](const auto& kept) { return kept.second.arrived < stale_before; });
  early_verdicts.try_emplace(id, early_verdict{code, ticket, now});
}

void dealer_requests::expire_due() {
  std::unique_lock lock(pending_requests_lock);
  while (!stopping) {
    if (deadlines.empty()) {
      // Bounded all the same, so that no request's time-out ever hangs on
      // one wake-up alone: a request sent now falls due after this long.
      deadlines_changed.wait_for(lock, std::chrono::milliseconds(timeout_ms.load()));
      continue;
    }
    const auto [due, serial, id] = *deadlines.begin();
    if (deadlines_changed.wait_until(lock, due) != std::cv_status::timeout && clock::now() < due) continue;
    // The earliest may have been answered or replaced meanwhile.
    if (deadlines.empty() || *deadlines.begin() != deadline{due, serial, id}) continue;
    metrics::trades().timeouts.add();
    waiting expired = take(pending_requests.find(id));
    if (expired.late) keep_timed_out(id, std::move(expired.late));
    const verdict_handler done = std::move(expired.done);
    lock.unlock();
    run(done, MT_RET_REQUEST_TIMEOUT, 0);
    lock.lock();
  }
}

void dealer_requests::stop() noexcept {
  std::unordered_map<std::uint32_t, waiting> left;
  {
    const std::lock_guard lock(pending_requests_lock);
    if (stopping) return;
    stopping = true;
    left.swap(pending_requests);
    deadlines.clear();
    timed_out_requests.clear();
    timed_out_order.clear();
  }
  deadlines_changed.notify_all();
  if (expiry.joinable()) expiry.join();
  for (const auto& [id, request] : left) run(request.done, server_shutdown, 0);
}

void dealer_requests::run(const verdict_handler& done, MTAPIRES code, std::uint64_t ticket) noexcept {
  try {
    done(code, ticket);
  } catch (...) {
    // The handler's own failure; the library's and the time-out thread must
    // go on.
  }
}

}  // namespace korvex
