#include "remote/resolve.h"

#include <netdb.h>
#include <sys/socket.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace sim::remote {

namespace {

using boost::asio::ip::tcp;

addrinfo stream_hints(int flags) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = flags | AI_NUMERICSERV;
  return hints;
}

MTAPIRES take(addrinfo* list, std::vector<tcp::endpoint>& result) {
  result.clear();
  for (const addrinfo* item = list; item; item = item->ai_next) {
    tcp::endpoint endpoint;
    if (item->ai_addrlen > endpoint.capacity()) continue;
    std::memcpy(endpoint.data(), item->ai_addr, item->ai_addrlen);
    endpoint.resize(item->ai_addrlen);
    result.push_back(endpoint);
  }
  return result.empty() ? MT_RET_ERR_CONNECTION : MT_RET_OK;
}

// One name to look up; shared by the caller, who may give up on it, and the
// lookup thread, which finishes it anyway.
struct lookup {
  std::string host;
  std::string port;
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;
  addrinfo* list = nullptr;  // nothing when the name is unknown
  ~lookup() {
    if (list) freeaddrinfo(list);
  }
};

// Looks names up one after another on a thread of its own, so that whoever
// waits can give up at any moment. The thread belongs to the library: it is
// joined when the library is unloaded (a name server that hangs then holds
// the unloading, never a Disconnect), and it never outlives the code it runs.
class lookup_thread {
 public:
  static lookup_thread& instance() {
    static lookup_thread one;
    return one;
  }

  std::shared_ptr<lookup> start(const std::string& host, const std::string& port) {
    auto item = std::make_shared<lookup>();
    item->host = host;
    item->port = port;
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(item);
    }
    changed_.notify_one();
    return item;
  }

  ~lookup_thread() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_one();
    thread_.join();
  }

 private:
  lookup_thread() : thread_([this] { run(); }) {}

  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      const std::shared_ptr<lookup> item = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      const addrinfo hints = stream_hints(0);
      addrinfo* list = nullptr;
      if (getaddrinfo(item->host.c_str(), item->port.c_str(), &hints, &list) != 0) list = nullptr;
      {
        std::lock_guard ended(item->mutex);
        item->list = list;
        item->done = true;
      }
      item->ended.notify_all();
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::shared_ptr<lookup>> queue_;
  bool stopping_ = false;
  std::thread thread_;  // last: started once the members it uses exist
};

}  // namespace

MTAPIRES resolve(const std::string& host, const std::string& port, std::chrono::steady_clock::time_point deadline,
                 const std::atomic<bool>& abandon, std::vector<tcp::endpoint>& result) {
  // A numeric address needs no name server: answered at once.
  const addrinfo numeric = stream_hints(AI_NUMERICHOST);
  addrinfo* list = nullptr;
  if (getaddrinfo(host.c_str(), port.c_str(), &numeric, &list) == 0) {
    const MTAPIRES code = take(list, result);
    freeaddrinfo(list);
    return code;
  }
  const std::shared_ptr<lookup> pending = lookup_thread::instance().start(host, port);
  std::unique_lock lock(pending->mutex);
  while (!pending->done) {
    if (abandon || std::chrono::steady_clock::now() >= deadline) return MT_RET_ERR_TIMEOUT;
    pending->ended.wait_for(lock, abandon_check);
  }
  return pending->list ? take(pending->list, result) : MT_RET_ERR_CONNECTION;
}

}  // namespace sim::remote
