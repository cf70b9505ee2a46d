/*
 * Keeps one lazily built simulator per process. On its first call, instance() loads the library
 * through mt5_factory from the program's own path, connects a manager session, trades once and
 * then fetches the account, the symbol, and the first order, position and deal. Benchmarks reach
 * it through simulator_or_skip, which turns a construction failure into a skipped benchmark.
 * shut_down destroys the instance, releasing the records before the session and the library, and
 * then deletes the data folder.
 */
#include "bench_simulator.h"

#include "platform/executable_path.h"

#include <chrono>
#include <exception>
#include <stdexcept>
#include <string>
#include <thread>

#include <unistd.h>

namespace korvex::bench {
namespace {

constexpr std::uint64_t manager_login = 1000;
constexpr const char* server_address = "127.0.0.1:443";
constexpr const char* manager_password = "manager";
constexpr const char* traded_symbol = "EURUSD";

// A function-local static, so instance() and shut_down() act on the same pointer.
std::unique_ptr<bench_simulator>& the_simulator() {
  static std::unique_ptr<bench_simulator> simulator;
  return simulator;
}

// The first element of an array as a pointer that keeps the whole array.
template <typename Element, typename Array>
std::shared_ptr<Element> first_of(const std::shared_ptr<Array>& array, const char* what) {
  if (!array || array->Total() == 0) throw std::runtime_error(std::string("the simulator returned no ") + what);
  // The aliasing constructor: the element pointer shares ownership of the whole array, so the
  // element stays valid for as long as any copy of it lives.
  return std::shared_ptr<Element>(array, array->Next(0));
}

std::int64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

bench_simulator& bench_simulator::instance() {
  auto& simulator = the_simulator();
  // If the constructor throws, the pointer stays null and the next call tries again.
  if (!simulator) simulator.reset(new bench_simulator());
  return *simulator;
}

void bench_simulator::shut_down() { the_simulator().reset(); }

const bench_simulator* simulator_or_skip(benchmark::State& state) {
  try {
    return &bench_simulator::instance();
  } catch (const std::exception& error) {
    state.SkipWithError(error.what());
    return nullptr;
  }
}

// The process id in the folder name keeps simultaneous runs apart.
bench_simulator::bench_simulator()
    : data_folder_(std::filesystem::temp_directory_path() / ("korvex-bench-" + std::to_string(::getpid()))),
      factory_(mt5_factory::create(executable_path())) {
  if (!factory_) throw std::runtime_error("the simulator library did not load");
  auto api = factory_->create_manager(data_folder_.string());
  if (!api) throw std::runtime_error("the simulator gave no manager interface");
  session_ = std::make_shared<mt5_manager>(std::move(api), manager_login);
  if (!session_->connect(server_address, manager_password, 5000)) {
    throw std::runtime_error("the session did not connect to the simulator");
  }
  // Records must be taken after trading, because first_of throws on an empty list.
  trade_once();
  take_records();
}

bench_simulator::~bench_simulator() {
  // The records go first, then the session, and the factory last, since the factory holds the
  // library they come from.
  deal_.reset();
  position_.reset();
  order_.reset();
  symbol_.reset();
  account_.reset();
  session_.reset();
  factory_.reset();
  std::error_code ignored;
  std::filesystem::remove_all(data_folder_, ignored);
}

void bench_simulator::trade_once() {
  // The feed ticks a few times a second; a loaded machine may take longer.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::vector<tick_data> ticks;
  // Polls every 20 ms until the feed has produced a price.
  while ((ticks = session_->get_ticks_snapshot(account_login, {traded_symbol})).empty()) {
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("no EURUSD price within 30 s");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const double bid = ticks.front().bid;
  session_->place_order(account_login, traded_symbol, 0.1, order_kind::market_buy, bid - 0.01, bid + 0.01, 0);
  session_->place_order(account_login, traded_symbol, 0.1, order_kind::limit_buy, bid - 0.02, 0, bid - 0.01);
}

void bench_simulator::take_records() {
  account_ = session_->get_account(account_login);
  symbol_ = session_->get_symbol(account_login, traded_symbol);
  order_ = first_of<IMTOrder>(session_->get_orders(account_login), "open order");
  position_ = first_of<IMTPosition>(session_->get_positions(account_login), "position");
  // The range ends a minute past now, so the deal just made falls inside it.
  deal_ = first_of<IMTDeal>(session_->get_deals_history(account_login, 0, now_ms() + 60'000, 0, 0), "deal");
}

}  // namespace korvex::bench
