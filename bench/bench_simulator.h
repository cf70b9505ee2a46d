#pragma once
// The trade-server simulator loaded the way the service loads it (through
// mt5_factory, from beside the running program) with one connected session,
// and real records of one account taken from it: the documents the gateway
// writes for clients are benchmarked on these rather than on hand-made
// stand-ins.

#include "mt5/mt5_factory.h"
#include "mt5/mt5_manager.h"
#include "platform/mt5_api.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>

namespace korvex::bench {

class bench_simulator {
 public:
  // The account whose records are taken (real\standard, USD).
  static constexpr std::uint64_t account_login = 10001;

  // The one simulator of the run, loaded and traded on first use; throws
  // std::runtime_error when it cannot be.
  static bench_simulator& instance();
  // Releases everything in order: records, session, interface, library.
  static void shut_down();

  ~bench_simulator();
  bench_simulator(const bench_simulator&) = delete;
  bench_simulator& operator=(const bench_simulator&) = delete;

  mt5_manager& session() const { return *session_; }
  const std::shared_ptr<IMTAccount>& account() const { return account_; }
  const std::shared_ptr<IMTConSymbol>& symbol() const { return symbol_; }
  const std::shared_ptr<IMTOrder>& order() const { return order_; }
  const std::shared_ptr<IMTPosition>& position() const { return position_; }
  const std::shared_ptr<IMTDeal>& deal() const { return deal_; }

 private:
  bench_simulator();
  // Waits for the first EURUSD price, then opens one position (which leaves
  // an entry deal) and places one pending order far from the market.
  void trade_once();
  void take_records();

  std::filesystem::path data_folder_;
  std::unique_ptr<mt5_factory> factory_;
  std::shared_ptr<mt5_manager> session_;
  std::shared_ptr<IMTAccount> account_;
  std::shared_ptr<IMTConSymbol> symbol_;
  std::shared_ptr<IMTOrder> order_;
  std::shared_ptr<IMTPosition> position_;
  std::shared_ptr<IMTDeal> deal_;
};

// The run's simulator, or null after marking the benchmark skipped with the
// reason it could not be had.
const bench_simulator* simulator_or_skip(benchmark::State& state);

}  // namespace korvex::bench
