#pragma once
// A Lua script for EVALSHA: its source and the SHA1 by which Redis knows it
// once loaded.

#include <string>

namespace korvex::redis {

class script {
 public:
  explicit script(std::string source);

  const std::string& source() const { return source_; }
  // Lower-case hexadecimal, as Redis writes it.
  const std::string& sha1() const { return sha1_; }

 private:
  std::string source_;
  std::string sha1_;
};

}  // namespace korvex::redis
