#pragma once
// Pieces of JSON text appended to one string, for the documents the read
// routes answer: written directly rather than built as a document and
// serialised, and exactly as the JSON library's compact dump would write the
// same values (its shortest round-trip digits and ".0" on whole doubles,
// null for NaN and the infinities, its string escapes), so the text of a
// document does not depend on which way it was written.

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

namespace korvex::json_text {

void append_number(std::string& out, double value);

template <class Integer>
requires std::is_integral_v<Integer> &&
    (!std::is_same_v<Integer, bool>)void append_number(std::string& out, Integer value) {
  char digits[24];
  out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

// A string of the trade server's UTF-16 text as an escaped UTF-8 JSON
// string, quotes included. Throws std::system_error (illegal byte sequence)
// for a lone surrogate, like to_utf8.
void append_string(std::string& out, std::u16string_view text);

// A string of text known to be plain words (an enumeration's word): quoted,
// not escaped.
inline void append_word(std::string& out, std::string_view word) {
  out += '"';
  out += word;
  out += '"';
}

// One object's braces and keys; the caller writes each value right after
// its key, in the order the keys must come out.
class object_text {
 public:
  explicit object_text(std::string& out) : out_(out) { out_ += '{'; }
  object_text(const object_text&) = delete;
  object_text& operator=(const object_text&) = delete;
  ~object_text() { out_ += '}'; }

  // Writes `"name":` and gives the string to write the value into.
  std::string& key(std::string_view name) {
    // Lengths given, so that no piece is measured again on every key.
    out_.append(",\"" + (first_ ? 1 : 0), first_ ? 1 : 2).append(name).append("\":", 2);
    first_ = false;
    return out_;
  }

 private:
  std::string& out_;
  bool first_ = true;
};

}  // namespace korvex::json_text
