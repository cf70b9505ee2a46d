#pragma once
// A Redis Sentinel of the test's own, watching one master on loopback: on a
// free port, its configuration in a temporary folder, quick to judge a
// master down (a second) and to give up a failover, killed with the fixture.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "process.h"

namespace korvex::test {

class redis_sentinel {
 public:
  // Watches the master named `master` at 127.0.0.1:`master_port`, agreeing
  // it is down once `quorum` sentinels say so; waits until it answers.
  // Throws std::runtime_error when it does not.
  redis_sentinel(const std::string& master, std::uint16_t master_port, unsigned quorum);
  ~redis_sentinel();
  redis_sentinel(const redis_sentinel&) = delete;
  redis_sentinel& operator=(const redis_sentinel&) = delete;

  std::uint16_t port() const { return port_; }
  // 127.0.0.1:<port>
  std::string address() const;
  // The other sentinels of the master this one has heard of; a failover
  // needs a quorum of them.
  std::size_t other_sentinels() const;

 private:
  std::filesystem::path folder_;
  std::string master_;
  std::uint16_t port_ = 0;
  std::unique_ptr<process> server_;
};

}  // namespace korvex::test
