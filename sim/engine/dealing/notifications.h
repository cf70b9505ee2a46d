#pragma once
// The notification queue: changes are posted in order (posting is cheap and
// may happen under the engine lock) and delivered one by one on the
// dispatcher's own thread, with no engine lock held, so receivers may call
// back into the server.

#include "engine/dealing/changes.h"
#include "engine/dealing/events.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace sim {

class notifications {
 public:
  using receiver = std::function<void(const event&)>;
  // Waits until what an event reports may be told: its change set's
  // outcome. Nothing is told of an event whose outcome stays unknown.
  using gate = std::function<commit_outcome(std::uint64_t commit_seq)>;
  // What is told of an event whose changes never reached the database;
  // false when nothing is.
  using unwritten = std::function<bool(event& item)>;

  notifications(receiver deliver, gate wait_for, unwritten on_unwritten = {});
  ~notifications();
  notifications(const notifications&) = delete;
  notifications& operator=(const notifications&) = delete;

  // While closed, posted events are dropped.
  void open();
  // Posts a last event and closes, in one step: nothing posted later is
  // delivered after it.
  void close_with(event last);
  // commit_seq: the change set that must be committed before the event is
  // delivered; 0 for none. even_closed: delivered while closed too.
  void post(event item, std::uint64_t commit_seq = 0, bool even_closed = false);
  // Stops the dispatcher after the event in delivery; later posts are dropped.
  void stop();
  // Waits until everything posted before the call has been delivered;
  // returns at once on the dispatcher's own thread.
  void flush();
  bool on_dispatcher_thread() const;

 private:
  void run();

  struct entry {
    event item;
    std::uint64_t commit_seq = 0;
  };

  receiver deliver_;
  gate wait_for_;
  unwritten on_unwritten_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<entry> queue_;
  bool open_ = false;
  bool stopping_ = false;
  std::uint64_t posted_ = 0;     // events queued so far
  std::uint64_t delivered_ = 0;  // of them, delivered (or given up)
  std::thread thread_;
  std::thread::id dispatcher_;  // stays valid after the thread has been joined
};

}  // namespace sim
