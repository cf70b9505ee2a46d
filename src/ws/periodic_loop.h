#pragma once
// A thread that runs one pass after another with a pause between them: the
// pause is measured on the steady clock from the end of a pass, and a
// period of 0 does not pause. A failing pass is logged and the next one
// runs as usual. Destruction wakes the pause, lets a running pass finish
// and joins the thread.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace api {

class periodic_loop {
 public:
  // Starts the thread at once; throws std::system_error when it cannot.
  periodic_loop(std::string name, std::chrono::milliseconds period, std::function<void()> pass);
  ~periodic_loop();
  periodic_loop(const periodic_loop&) = delete;
  periodic_loop& operator=(const periodic_loop&) = delete;

 private:
  void run();
  // False once the loop is asked to stop.
  bool pause();

  const std::string name;
  const std::chrono::milliseconds period;
  const std::function<void()> pass;
  std::mutex mutex;
  std::condition_variable wake;
  bool stopping = false;
  std::thread thread;  // last: starts once everything above exists
};

}  // namespace api
