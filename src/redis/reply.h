#pragma once
// One reply of Redis as a plain value, copied out of the protocol library's
// own structure so that it outlives the connection that read it.

#include <string>
#include <vector>

namespace korvex::redis {

struct reply {
  enum class kind { nil, integer, string, array, error };

  kind type = kind::nil;
  long long integer = 0;
  // A bulk or status string's bytes, or an error's message.
  std::string text;
  std::vector<reply> elements;

  bool is_error() const { return type == kind::error; }
};

}  // namespace korvex::redis
