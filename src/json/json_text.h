#pragma once
// Pieces of JSON text appended to one string, for the documents the read
// routes answer: written directly rather than built as a document and
// serialised, and exactly as the JSON library's compact dump would write the
// same values (its shortest round-trip digits and ".0" on whole doubles,
// null for NaN and the infinities, its string escapes), so the text of a
// document does not depend on which way it was written.

#include <charconv>
#include <cstdint>
#include <cstring>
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

// The most characters a number takes: the JSON library's shortest digits of
// a double need 24 with the sign, a 64-bit integer 20.
inline constexpr std::size_t max_number_length = 32;

// Text written through a pointer into room taken at the end of a string
// beforehand, for the documents of the busiest routes: each piece is then a
// copy of known length that the compiler inlines, where an append is a call
// that measures and checks the string again. Every piece first makes sure
// of its own room (one comparison, more room taken only when the hint fell
// short), so no text ever goes past the string. When the cursor goes (also
// when a writer throws), the string is cut to what was written.
class text_cursor {
 public:
  // Room for `hint` more characters is taken at once.
  text_cursor(std::string& out, std::size_t hint);
  text_cursor(const text_cursor&) = delete;
  text_cursor& operator=(const text_cursor&) = delete;
  ~text_cursor() { out_.resize(static_cast<std::size_t>(at_ - out_.data())); }

  // Text known when the program is built: keys with their quotes and
  // punctuation.
  template <std::size_t N>
  void literal(const char (&text)[N]) {
    room(N - 1);
    // A copy of constant length, done in registers; through a local
    // pointer, as a char store could otherwise change at_ itself.
    char* at = at_;
    std::memcpy(at, text, N - 1);
    at_ = at + (N - 1);
  }
  void number(double value);
  template <class Integer>
  requires std::is_integral_v<Integer> &&(!std::is_same_v<Integer, bool>)void number(Integer value) {
    room(max_number_length);
    at_ = std::to_chars(at_, at_ + max_number_length, value).ptr;
  }
  // As append_string and append_word.
  void string(std::u16string_view text);
  void word(std::string_view word);

 private:
  void room(std::size_t length) {
    if (static_cast<std::size_t>(end_ - at_) < length) grow(length);
  }
  void grow(std::size_t length);

  std::string& out_;
  char* at_;
  char* end_;
};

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
