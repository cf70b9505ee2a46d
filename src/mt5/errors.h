#pragma once
// The gateway's errors. Each carries a message and a Manager API return code
// (or a code of the gateway's choosing from the same table), which the HTTP
// layer turns into the error body.

#include <cstdint>
#include <exception>
#include <string>

namespace korvex {

class exception : public std::exception {
 public:
  // The message is the code's text.
  explicit exception(std::uint32_t code);
  exception(std::uint32_t code, std::string message);

  const char* what() const noexcept override { return message_.c_str(); }
  std::uint32_t code() const noexcept { return code_; }

 private:
  std::string message_;
  std::uint32_t code_;
};

// Something the request names does not exist for it; always code 13.
class not_found_exception : public exception {
 public:
  explicit not_found_exception(std::string message);
};

// A trade request refused by the gateway's own checks.
class request_validation_exception : public exception {
 public:
  request_validation_exception(std::uint32_t code, std::string message);
};

}  // namespace korvex
