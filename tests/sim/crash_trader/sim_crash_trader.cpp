// A manager trading without pause on a data folder until it is killed: the
// durability test's child. Four threads, one per account, open market
// positions and close every second one, and print every answered trade as
//   open <login> <order>          close <login> <position> <order>
// then "progress" once 300 trades have been answered. Bounded: it stops by
// itself after 20000 trades or 60 s.

#include "support/sim_loader.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace sim::testing;

std::mutex output_mutex;
std::atomic<int> answered{0};

void say(const std::string& line) {
  std::lock_guard lock(output_mutex);
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

class results final : public IMTRequestSink {
 public:
  void OnRequestUpdate(const IMTRequest* request) override {
    std::lock_guard lock(mutex_);
    done_[request->ID()] = {request->ResultRetcode(), request->ResultOrder()};
    changed_.notify_all();
  }
  std::pair<MTAPIRES, std::uint64_t> wait(std::uint32_t id) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return done_.count(id) != 0; });
    return done_[id];
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::uint32_t, std::pair<MTAPIRES, std::uint64_t>> done_;
};

void trade(IMTManagerAPI& api, results& sink, std::uint64_t login, std::chrono::steady_clock::time_point end) {
  owned<IMTRequest> request(api.RequestCreate());
  std::uint64_t held = 0;
  for (int round = 0; answered < 20000 && std::chrono::steady_clock::now() < end; ++round) {
    request->Clear();
    request->Login(login);
    request->SourceLogin(sim_manager::manager_login);
    request->Action(MT_TA_DEALER_POS_EXECUTE);
    const bool close = held != 0 && round % 2 == 1;
    if (close) {
      request->Position(held);
      request->Type(MT_OP_SELL);
    } else {
      request->Symbol(u"EURUSD");
      request->Type(MT_OP_BUY);
      request->VolumeExt(1000000);
    }
    std::uint32_t id = 0;
    if (api.DealerSend(request.get(), nullptr, id) != MT_RET_OK) continue;
    const auto [code, order] = sink.wait(id);
    if (code != MT_RET_REQUEST_DONE) continue;
    if (close) {
      say("close " + std::to_string(login) + " " + std::to_string(held) + " " + std::to_string(order));
      held = 0;
    } else {
      say("open " + std::to_string(login) + " " + std::to_string(order));
      held = order;
    }
    if (++answered == 300) say("progress");
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  sim_manager manager(argv[1]);
  results sink;
  manager->RequestSubscribe(&sink);
  if (manager.connect() != MT_RET_OK) return 3;
  MTTickShort tick{};
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (manager->TickLast(u"EURUSD", u"real\\standard", tick) != MT_RET_OK) {
    if (std::chrono::steady_clock::now() > end) return 4;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::vector<std::thread> traders;
  for (std::uint64_t login = 10001; login <= 10004; ++login)
    traders.emplace_back([&, login] { trade(manager.api(), sink, login, end); });
  for (auto& trader : traders) trader.join();
  manager->RequestUnsubscribe(&sink);
  return 0;
}
