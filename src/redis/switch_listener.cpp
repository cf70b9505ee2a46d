/*
 * Keeps a sentinel subscription on a thread of its own. listen walks the sentinels in order, and
 * follow subscribes on one and reads its pushed messages until that link fails. A pause comes
 * between rounds. The destructor sets stopping_ and writes the eventfd, which wakes every poll the
 * thread sits in so that join returns.
 */
#include "redis/switch_listener.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <stdexcept>
#include <string_view>

#include "redis/connection.h"

namespace korvex::redis {
namespace {

constexpr std::string_view channel = "+switch-master";
// Between sentinels that could not be reached, so that none is hammered.
constexpr std::chrono::milliseconds retry_pause{200};

// "<name> <old ip> <old port> <new ip> <new port>"
bool names_master(const reply& message, const std::string& master) {
  if (message.type != reply::kind::array || message.elements.size() != 3) return false;
  if (message.elements[0].text != "message" || message.elements[1].text != channel) return false;
  // The trailing space keeps master "db" from matching a message about "db2".
  return message.elements[2].text.starts_with(master + " ");
}

}  // namespace

switch_listener::switch_listener(sentinels watched, std::chrono::milliseconds timeout, std::function<void()> moved)
    : watched_{std::move(watched)}, timeout_{timeout}, moved_{std::move(moved)}, wake_{::eventfd(0, EFD_CLOEXEC)} {
  if (wake_ < 0) throw std::runtime_error("cannot make an eventfd for the sentinel listener");
  // Started last, once wake_ and every member the thread reads are set.
  thread_ = std::thread([this] { listen(); });
}

switch_listener::~switch_listener() {
  // Set before the write, so the thread that the eventfd wakes sees it and returns.
  stopping_ = true;
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto written = ::write(wake_, &one, sizeof one);
  thread_.join();
  ::close(wake_);
}

bool switch_listener::stopped_within(std::chrono::milliseconds span) const {
  pollfd wake{wake_, POLLIN, 0};
  ::poll(&wake, 1, static_cast<int>(span.count()));
  // The eventfd is never read, so once written it stays readable and every later poll returns at
  // once.
  return stopping_;
}

void switch_listener::listen() {
  while (!stopping_) {
    for (const auto& watcher : watched_.watchers) {
      if (stopping_) return;
      follow(watcher);
    }
    if (stopped_within(retry_pause)) return;
  }
}

void switch_listener::follow(const endpoint& watcher) {
  const auto link = opened(watcher.host, watcher.port, timeout_, timeout_);
  if (!link) return;
  // The confirmation is read synchronously; after it the link only receives pushes, which the loop
  // below reads by hand.
  const auto subscribed = exchange_one(*link, {"SUBSCRIBE", std::string{channel}});
  if (!subscribed || subscribed->is_error()) return;
  while (!stopping_) {
    pollfd waits[] = {{link->fd, POLLIN, 0}, {wake_, POLLIN, 0}};
    // Without a time-out: a sentinel that went away closes the socket, and
    // keep-alive ends a link whose peer vanished.
    if (::poll(waits, 2, -1) < 0 || waits[1].revents != 0) return;
    if (redisBufferRead(link.get()) != REDIS_OK) return;
    void* raw = nullptr;
    // One read may bring several messages or part of one; this drains each whole reply and leaves
    // a partial one buffered for the next read.
    while (redisGetReplyFromReader(link.get(), &raw) == REDIS_OK && raw != nullptr) {
      const reply message = copied(*static_cast<redisReply*>(raw));
      freeReplyObject(raw);
      if (names_master(message, watched_.master)) moved_();
    }
    if (link->err != 0) return;
  }
}

}  // namespace korvex::redis
