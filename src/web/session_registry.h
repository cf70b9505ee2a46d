#pragma once

#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>

#include <boost/asio/post.hpp>

namespace web::detail {

// What the server needs of every live connection at shutdown.
class session {
 public:
  virtual ~session() = default;
  // Closes the connection from any thread; its pending operations end.
  virtual void shutdown() = 0;
};

// The live connections of one server, and the gate through which other
// threads post work to them: once closed (the I/O threads have ended),
// nothing more is posted and the parked connections are let go.
class session_registry {
 public:
  void add(const std::shared_ptr<session>& s);
  void remove(session* s);

  // Keeps a connection alive while it waits for a deferred response; the
  // response's completion holds only a weak reference.
  void park(std::shared_ptr<session> s);
  void unpark(session* s);

  void shutdown_all();
  void close();

  template <class Executor, class Function>
  void post(const Executor& executor, Function&& f) {
    std::lock_guard lock(mutex_);
    if (open_) boost::asio::post(executor, std::forward<Function>(f));
  }

  // Posts f(session) to the session's thread while the server runs and the
  // session lives. The caller's thread never holds the session: the one
  // reference taken goes with the post, so the session never ends on a
  // thread of its own after the I/O contexts are destroyed.
  template <class Session, class Executor, class Function>
  void post_to(const std::weak_ptr<Session>& target, const Executor& executor, Function&& f) {
    std::lock_guard lock(mutex_);
    if (!open_) return;
    if (auto s = target.lock())
      boost::asio::post(executor, [s = std::move(s), f = std::forward<Function>(f)]() mutable { f(*s); });
  }

 private:
  std::mutex mutex_;
  bool open_ = true;
  std::unordered_map<session*, std::weak_ptr<session>> live_;
  std::unordered_map<session*, std::shared_ptr<session>> parked_;
};

}  // namespace web::detail
