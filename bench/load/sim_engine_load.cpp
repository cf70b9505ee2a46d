// The simulator's matching core on its own, timed as one account's book
// grows: a market deal (an open and its close), a tick of a symbol the
// account holds and a read of the account, each with a few open positions
// and with many; and a stop out, per position it closes, of another account
// holding as many. Prints the mean cost of each at both sizes and the
// ratio, so a cost that grows with the book shows as a ratio well above 1.
//
//   sim_engine_load [--small 20] [--large 20000] [--rounds 20000]
//
// Bounded: at most 200 000 positions and 1 000 000 rounds of each kind.

#include "engine/dealing/exchange.h"
#include "engine/world/world_defaults.h"
#include "engine/world/world_file.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using clock_type = std::chrono::steady_clock;
constexpr std::uint64_t login = 10001;
constexpr std::int64_t wednesday_noon_msc = 1704888000000;  // every session open
const char* const symbols[] = {"EURUSD", "GBPUSD", "USDJPY", "EURCHF"};

struct options {
  long small = 20;
  long large = 20000;
  long rounds = 20000;
};

options parse(int argc, char** argv) {
  options result;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    const long value = std::atol(argv[i + 1]);
    if (name == "--small")
      result.small = std::clamp(value, 1L, 200000L);
    else if (name == "--large")
      result.large = std::clamp(value, 1L, 200000L);
    else if (name == "--rounds")
      result.rounds = std::clamp(value, 1L, 1000000L);
  }
  return result;
}

struct costs {
  double deal_us = 0;
  double tick_us = 0;
  double read_us = 0;
  double stop_out_us = 0;
};

class engine_bench {
 public:
  engine_bench()
      : config_(sim::parse_world(sim::default_world_json())),
        engine_(
            config_, state_, [](sim::event) {}, [](sim::ticket_t) { return std::nullopt; }) {
    for (const sim::user_record& user : config_.accounts) state_.users[user.login] = user;
    state_.users[login].balance = 1e12;
    for (const char* symbol : symbols) tick(symbol, 0);
  }

  // Opens positions until the account holds count of them.
  void grow_to(long count) {
    for (long i = static_cast<long>(engine_.open_positions(login).size()); i < count; ++i)
      open(symbols[i % 4], i % 2 == 0);
  }

  costs measure(long rounds) {
    costs result;
    result.deal_us = timed(rounds, [&](long i) {
      const sim::trade_request opened = open("EURUSD", i % 2 == 0);
      close(opened);
    });
    result.tick_us = timed(rounds, [&](long i) { tick("EURUSD", i % 50); });
    double sink = 0;
    result.read_us = timed(rounds, [&](long) { sink += engine_.account(login)->equity; });
    if (sink == 0.5) std::puts("");  // keeps the reads
    return result;
  }

  // Opens count buys of EURUSD for account (a fresh one of the same group,
  // stop out at 50 %), moves the price against them and sets the balance so
  // that the account stands at a margin level of 40 %: the next tick closes
  // the most losing positions until the level is back above 50 % (a fifth
  // of them). The mean cost per position closed.
  double stop_out_us(std::uint64_t account, long count) {
    state_.users[account].balance = 1e12;
    for (long i = 0; i < count; ++i) open("EURUSD", true, account);
    tick("EURUSD", -700);
    const sim::account_state valued = *engine_.account(account);
    state_.users[account].balance += 0.4 * valued.margin - valued.equity;
    const std::size_t before = engine_.open_positions(account).size();
    const double elapsed = timed(1, [&](long) { tick("EURUSD", -701); });
    const std::size_t closed = before - engine_.open_positions(account).size();
    tick("EURUSD", 0);
    return closed == 0 ? 0 : elapsed / static_cast<double>(closed);
  }

 private:
  template <typename Work>
  static double timed(long rounds, Work work) {
    const auto start = clock_type::now();
    for (long i = 0; i < rounds; ++i) work(i);
    return std::chrono::duration<double, std::micro>(clock_type::now() - start).count() / static_cast<double>(rounds);
  }

  void tick(const std::string& symbol, long step) {
    const sim::symbol_config& config = *config_.find_symbol(symbol);
    const double bid = config.start_price + static_cast<double>(step) * config.point;
    engine_.on_tick({symbol, bid, bid + config.spread * config.point, wednesday_noon_msc});
  }

  sim::trade_request send(sim::trade_request request) {
    engine_.execute(request, wednesday_noon_msc);
    if (request.result_retcode != MT_RET_REQUEST_DONE) {
      std::fprintf(stderr, "sim_engine_load: a deal failed with %u\n", request.result_retcode);
      std::exit(1);
    }
    return request;
  }
  sim::trade_request open(const std::string& symbol, bool buy, std::uint64_t account = login) {
    sim::trade_request request;
    request.login = account;
    request.action = MT_TA_DEALER_POS_EXECUTE;
    request.type = buy ? MT_OP_BUY : MT_OP_SELL;
    request.symbol = symbol;
    request.volume = 1000000;  // 0.01 lot
    return send(request);
  }
  void close(const sim::trade_request& opened) {
    sim::trade_request request = opened;
    request.type = opened.type == MT_OP_BUY ? MT_OP_SELL : MT_OP_BUY;
    request.position = opened.result_order;
    request.volume = 0;
    send(request);
  }

  sim::world config_;
  sim::trading_state state_;
  sim::exchange engine_;
};

}  // namespace

int main(int argc, char** argv) {
  const options settings = parse(argc, argv);
  engine_bench bench;
  bench.grow_to(settings.small);
  costs small = bench.measure(settings.rounds);
  small.stop_out_us = bench.stop_out_us(10002, settings.small);
  bench.grow_to(settings.large);
  costs large = bench.measure(settings.rounds);
  large.stop_out_us = bench.stop_out_us(10003, settings.large);
  std::printf("one account, %ld rounds of each, mean cost in microseconds\n", settings.rounds);
  std::printf("%-34s %12ld %12ld %8s\n", "open positions", settings.small, settings.large, "ratio");
  const auto line = [](const char* what, double a, double b) {
    std::printf("%-34s %12.2f %12.2f %8.2f\n", what, a, b, b / a);
  };
  line("market deal (open and close)", small.deal_us, large.deal_us);
  line("tick of a held symbol", small.tick_us, large.tick_us);
  line("account read", small.read_us, large.read_us);
  line("stop out, per position it closes", small.stop_out_us, large.stop_out_us);
  return 0;
}
