#include "http/heavy_reads.h"

#include <chrono>
#include <functional>
#include <string>
#include <utility>

#include "http/http_context.h"
#include "http/json_response.h"
#include "http/query_params.h"
#include "http/rate_limits.h"
#include "http/route_guard.h"
#include "json/entity_json.h"

namespace api {
namespace {

using manager_ptr = std::shared_ptr<korvex::mt5_manager>;
using pool_ptr = std::shared_ptr<read_pool>;

// The part of a read that runs on the pool: its query, and the JSON text of
// the answer.
using read_job = std::function<std::string()>;

// Nothing a job throws may escape into a worker thread.
web::response answer_of(const web::request& target, const read_job& job) {
  web::response answer;
  guarded_fully(target, answer, "read", [&] { answer_json_text(answer, job()); });
  return answer;
}

// A handler whose `prepare` reads the request on the I/O thread and hands
// back the job for the pool.
web::handler pooled_route(pool_ptr pool, std::function<read_job(web::request&)> prepare) {
  return [pool = std::move(pool), prepare = std::move(prepare)](web::request& req, web::response& res) {
    read_job job;
    guarded(req, res, [&] { job = prepare(req); });
    if (!job) return;
    const web::responder responder = res.defer();
    const bool queued = pool->try_post(
        [responder, target = target_only(req), job = std::move(job)] { responder.complete(answer_of(target, job)); });
    if (queued) return;
    // The server is overloaded, not this client: 503, to be tried again soon.
    web::response busy;
    answer_rate_limited(busy, std::chrono::seconds(1), 503);
    responder.complete(std::move(busy));
  };
}

// A route that writes one page of the account's history in a window.
template <class Result, class Write>
web::handler history_query(const manager_ptr& manager, const pool_ptr& pool,
                           Result (korvex::mt5_manager::*query)(std::uint64_t, std::int64_t, std::int64_t,
                                                                std::uint32_t, std::uint32_t) const,
                           Write write) {
  return pooled_route(pool, [manager, query, write](web::request& req) -> read_job {
    const std::uint64_t login = login_of(req);
    const history_window w = parse_history_window(req);
    return [manager, query, write, login, w] {
      return write(((*manager).*query)(login, w.from, w.to, w.offset, w.limit).get()).dump();
    };
  });
}

web::handler candles(const manager_ptr& manager, const pool_ptr& pool) {
  return pooled_route(pool, [manager](web::request& req) -> read_job {
    const std::uint64_t login = login_of(req);
    const time_range range = parse_time_range(req);
    return [manager, login, symbol = req.string_param(0), range] {
      return korvex::candle_list_text(manager->get_candles_by_symbol(login, symbol, range.from, range.to));
    };
  });
}

}  // namespace

heavy_read_handlers make_heavy_read_handlers(const manager_ptr& manager, const pool_ptr& pool) {
  using korvex::mt5_manager;
  return {
      history_query(manager, pool, &mt5_manager::get_orders_history, korvex::order_array_json),
      history_query(manager, pool, &mt5_manager::get_deals_history, korvex::deal_array_json),
      candles(manager, pool),
  };
}

}  // namespace api
