// Market orders against the simulator library, driven the way the gateway
// drives it: DealerSend from many threads, answers through a request sink.
// Each client thread keeps one request in flight on one account, opening
// positions and closing some of the ones it holds, so the books grow while
// the run lasts. Prints the orders answered per 10 s window, so a slowdown
// as books grow shows as falling figures, and the latency of the answers.
// With --close-share 1 every client closes the position it has just opened:
// open-and-close round trips, never more positions open than clients.
//
//   sim_order_load [--seconds 30] [--clients 32] [--accounts 8] [--delay-ms 1]
//                  [--close-share 0.4] [--journal-sync 1] [--folder DIR]
//                  [--orders N] [--server HOST:PORT] [--readers 0]
//
// --readers N: N more threads read the trading accounts' positions
// (PositionGetByLogin, each account in turn) for as long as orders are sent;
// their reads per second and latency are printed beside the orders'.
//
// --server: the library in remote mode (remote.json in the folder) against a
// running korvex_trade_server; the world (accounts, balances, dealing delay,
// journal sync) is then the server's, not written by this program.
//
// Bounded: it stops sending after --seconds (at most 600) or once --orders
// orders were sent, and waits at most 30 s more for the answers in flight.

#include "platform/mt5_api.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;

struct options {
  int seconds = 30;
  int clients = 32;
  int accounts = 8;
  int delay_ms = 1;
  double close_share = 0.4;
  bool journal_sync = true;
  std::filesystem::path folder;
  long orders = 0;  // 0: bounded by time only
  std::string server;
  int readers = 0;
};

options parse(int argc, char** argv) {
  options result;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    const char* value = argv[i + 1];
    if (name == "--seconds")
      result.seconds = std::clamp(std::atoi(value), 1, 600);
    else if (name == "--clients")
      result.clients = std::clamp(std::atoi(value), 1, 1024);
    else if (name == "--accounts")
      result.accounts = std::clamp(std::atoi(value), 1, 10);
    else if (name == "--delay-ms")
      result.delay_ms = std::clamp(std::atoi(value), 0, 1000);
    else if (name == "--close-share")
      result.close_share = std::clamp(std::atof(value), 0.0, 1.0);
    else if (name == "--journal-sync")
      result.journal_sync = std::atoi(value) != 0;
    else if (name == "--folder")
      result.folder = value;
    else if (name == "--orders")
      result.orders = std::clamp(std::atol(value), 0L, 100000000L);
    else if (name == "--server")
      result.server = value;
    else if (name == "--readers")
      result.readers = std::clamp(std::atoi(value), 0, 64);
    else
      throw std::runtime_error("unknown option " + name);
  }
  return result;
}

std::u16string u16(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// Every answer by request id; each client thread waits here for its own and
// is the only one woken by it.
class answers final : public IMTRequestSink {
 public:
  struct answer {
    MTAPIRES code = 0;
    std::uint64_t order = 0;
  };

  void OnRequestUpdate(const IMTRequest* request) override {
    std::lock_guard lock(mutex_);
    done_[request->ID()] = {request->ResultRetcode(), request->ResultOrder()};
    if (auto waiter = waiting_.find(request->ID()); waiter != waiting_.end()) waiter->second->notify_one();
  }

  bool wait(std::uint32_t id, answer& result, clock_type::time_point deadline) {
    std::condition_variable mine;
    std::unique_lock lock(mutex_);
    waiting_[id] = &mine;
    const bool answered = mine.wait_until(lock, deadline, [&] { return done_.count(id) != 0; });
    waiting_.erase(id);
    if (!answered) return false;
    result = done_[id];
    done_.erase(id);
    return true;
  }

 private:
  std::mutex mutex_;
  std::map<std::uint32_t, answer> done_;
  std::map<std::uint32_t, std::condition_variable*> waiting_;
};

struct client_stats {
  std::vector<clock_type::time_point> answered_at;
  std::vector<double> latency_ms;
  std::map<MTAPIRES, int> codes;
  int lost = 0;
};

const char* const symbols[] = {"EURUSD", "GBPUSD", "USDJPY", "EURCHF"};

// Sending stops at a time and, with --orders, once that many were sent.
struct send_bound {
  clock_type::time_point stop;
  long orders = 0;
  std::atomic<long> sent{0};

  bool take() { return clock_type::now() < stop && (orders == 0 || sent.fetch_add(1) < orders); }
};

void run_client(IMTManagerAPI& api, answers& sink, std::uint64_t login, unsigned seed, const options& settings,
                send_bound& bound, client_stats& stats) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> share(0.0, 1.0);
  std::vector<std::pair<std::uint64_t, std::uint32_t>> held;  // position ticket, its type
  IMTRequest* request = api.RequestCreate();
  while (bound.take()) {
    request->Clear();
    request->Login(login);
    request->SourceLogin(1000);
    request->Action(MT_TA_DEALER_POS_EXECUTE);
    const bool close = !held.empty() && share(random) < settings.close_share;
    std::size_t closing = 0;
    if (close) {
      closing = random() % held.size();
      request->Position(held[closing].first);
      request->Type(held[closing].second == MT_OP_BUY ? MT_OP_SELL : MT_OP_BUY);
    } else {
      request->Symbol(u16(symbols[random() % std::size(symbols)]).c_str());
      request->Type(random() % 2 ? MT_OP_BUY : MT_OP_SELL);
      request->VolumeExt(1000000);  // 0.01 lot
    }
    const auto sent = clock_type::now();
    std::uint32_t id = 0;
    if (api.DealerSend(request, nullptr, id) != MT_RET_OK) {
      ++stats.codes[0];
      continue;
    }
    answers::answer result;
    if (!sink.wait(id, result, clock_type::now() + std::chrono::seconds(30))) {
      ++stats.lost;
      break;
    }
    const auto now = clock_type::now();
    stats.answered_at.push_back(now);
    stats.latency_ms.push_back(std::chrono::duration<double, std::milli>(now - sent).count());
    ++stats.codes[result.code];
    if (result.code != MT_RET_REQUEST_DONE) continue;
    if (close)
      held.erase(held.begin() + static_cast<std::ptrdiff_t>(closing));
    else
      held.emplace_back(result.order, request->Type());
  }
  request->Release();
}

struct reader_stats {
  std::vector<double> latency_ms;
  std::map<MTAPIRES, int> codes;
};

// Reads the positions of the accounts in turn until sending stops.
void run_reader(IMTManagerAPI& api, int first, const options& settings, send_bound& bound, reader_stats& stats) {
  IMTPositionArray* positions = api.PositionCreateArray();
  for (int i = first; clock_type::now() < bound.stop && (bound.orders == 0 || bound.sent < bound.orders); ++i) {
    const auto sent = clock_type::now();
    const MTAPIRES code = api.PositionGetByLogin(10001 + static_cast<std::uint64_t>(i % settings.accounts), positions);
    stats.latency_ms.push_back(std::chrono::duration<double, std::milli>(clock_type::now() - sent).count());
    ++stats.codes[code];
  }
  positions->Release();
}

std::string world_json(const options& settings) {
  std::ostringstream json;
  json << "{\"execution_delay_ms\": " << settings.delay_ms
       << ", \"journal_sync\": " << (settings.journal_sync ? "true" : "false") << ", \"accounts\": {";
  for (int i = 0; i < settings.accounts; ++i)
    json << (i ? ", " : "") << "\"" << 10001 + i << "\": {\"balance\": 1000000000}";
  json << "}}";
  return json.str();
}

double percentile(std::vector<double> values, double share) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<std::size_t>(share * values.size()))];
}

int run(const options& settings) {
  const auto own_folder = std::filesystem::read_symlink("/proc/self/exe").parent_path();
  void* library = dlopen((own_folder / "libMT5APIManager64.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library) throw std::runtime_error(std::string("cannot load the simulator: ") + dlerror());
  auto create = reinterpret_cast<MTManagerCreateExt_t>(dlsym(library, "MTManagerCreateExt"));

  const bool own_data = settings.folder.empty();
  const auto folder = own_data
                          ? std::filesystem::temp_directory_path() / ("korvex-sim-load-" + std::to_string(::getpid()))
                          : settings.folder;
  std::filesystem::create_directories(folder);
  const bool remote = !settings.server.empty();
  if (remote)
    std::ofstream(folder / "remote.json") << "{}";
  else
    std::ofstream(folder / "world.json") << world_json(settings);

  IMTManagerAPI* api = nullptr;
  if (create(MTManagerAPIVersion, u16(folder.string()).c_str(), &api) != MT_RET_OK)
    throw std::runtime_error("the simulator refused the data folder");
  answers sink;
  api->RequestSubscribe(&sink);
  if (api->Connect(u16(remote ? settings.server : "127.0.0.1:443").c_str(), 1000, u"manager", u"", MTPumpModeGateway,
                   5000) != MT_RET_OK)
    throw std::runtime_error("cannot connect");
  // Wait for the feed's first prices, so no order is refused for want of one.
  std::this_thread::sleep_for(std::chrono::seconds(2));

  const auto start = clock_type::now();
  send_bound bound{start + std::chrono::seconds(settings.seconds), settings.orders};
  std::vector<client_stats> stats(static_cast<std::size_t>(settings.clients));
  std::vector<std::thread> clients;
  for (int i = 0; i < settings.clients; ++i) {
    clients.emplace_back([&, i] {
      run_client(*api, sink, 10001 + static_cast<std::uint64_t>(i % settings.accounts), 7u + static_cast<unsigned>(i),
                 settings, bound, stats[static_cast<std::size_t>(i)]);
    });
  }
  std::vector<reader_stats> read_stats(static_cast<std::size_t>(settings.readers));
  std::vector<std::thread> readers;
  for (int i = 0; i < settings.readers; ++i)
    readers.emplace_back([&, i] { run_reader(*api, i, settings, bound, read_stats[static_cast<std::size_t>(i)]); });
  for (auto& client : clients) client.join();
  for (auto& reader : readers) reader.join();
  // How long sending lasted: all of --seconds, or less once --orders were sent.
  const double elapsed = std::chrono::duration<double>(clock_type::now() - start).count();
  const double ran = std::min(elapsed, static_cast<double>(settings.seconds));

  std::vector<int> per_window(static_cast<std::size_t>(std::ceil(ran / 10)), 0);
  std::vector<double> latency;
  std::map<MTAPIRES, int> codes;
  int lost = 0;
  for (const client_stats& item : stats) {
    for (const auto& at : item.answered_at) {
      const auto window =
          static_cast<std::size_t>(std::chrono::duration_cast<std::chrono::seconds>(at - start).count() / 10);
      if (window < per_window.size()) ++per_window[window];
    }
    latency.insert(latency.end(), item.latency_ms.begin(), item.latency_ms.end());
    for (const auto& [code, count] : item.codes) codes[code] += count;
    lost += item.lost;
  }
  if (remote)
    std::printf("clients %d, accounts %d, close share %.2f, trade server %s\n", settings.clients, settings.accounts,
                settings.close_share, settings.server.c_str());
  else
    std::printf("clients %d, accounts %d, dealing delay %d ms, close share %.2f, journal sync %s\n", settings.clients,
                settings.accounts, settings.delay_ms, settings.close_share, settings.journal_sync ? "on" : "off");
  for (std::size_t i = 0; i < per_window.size(); ++i) {
    const double length = std::min(10.0, ran - 10.0 * static_cast<double>(i));
    std::printf("  %3zu-%3.0f s: %8.0f orders/s\n", i * 10, 10.0 * static_cast<double>(i) + length,
                per_window[i] / length);
  }
  if (per_window.size() > 1 && per_window.front() > 0)
    std::printf(
        "  last window / first window: %.2f\n",
        (per_window.back() / std::min(10.0, ran - 10.0 * (per_window.size() - 1))) / (per_window.front() / 10.0));
  std::printf("  answered %zu in %.1f s, latency p50 %.2f ms, p99 %.2f ms, max %.2f ms, unanswered %d\n",
              latency.size(), elapsed, percentile(latency, 0.5), percentile(latency, 0.99), percentile(latency, 1.0),
              lost);
  for (const auto& [code, count] : codes) std::printf("  result %u: %d\n", code, count);
  if (settings.readers > 0) {
    std::vector<double> read_latency;
    std::map<MTAPIRES, int> read_codes;
    for (const reader_stats& item : read_stats) {
      read_latency.insert(read_latency.end(), item.latency_ms.begin(), item.latency_ms.end());
      for (const auto& [code, count] : item.codes) read_codes[code] += count;
    }
    std::printf("  %d readers: %.0f reads/s, latency p50 %.3f ms, p99 %.3f ms, max %.2f ms\n", settings.readers,
                static_cast<double>(read_latency.size()) / elapsed, percentile(read_latency, 0.5),
                percentile(read_latency, 0.99), percentile(read_latency, 1.0));
    for (const auto& [code, count] : read_codes) std::printf("  read code %u: %d\n", code, count);
  }

  api->RequestUnsubscribe(&sink);
  const auto release_start = clock_type::now();
  api->Release();
  std::printf(remote ? "  release %.0f ms\n" : "  release (final save) %.0f ms\n",
              std::chrono::duration<double, std::milli>(clock_type::now() - release_start).count());
  dlclose(library);
  if (own_data) std::filesystem::remove_all(folder);
  return lost == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(parse(argc, argv));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "sim_order_load: %s\n", error.what());
    return 2;
  }
}
