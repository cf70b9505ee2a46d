/*
 * Checks to_utf8 from UTF-16 across one- to four-byte output and across surrogate pairs joined
 * into one code point. A null pointer gives empty text, and any unpaired surrogate throws
 * std::system_error.
 */
#include "json/utf8.h"

#include <gtest/gtest.h>

#include <system_error>

namespace korvex {
namespace {

TEST(to_utf8, encodes_every_range_of_utf16) {
  const std::pair<std::u16string, std::string> cases[] = {
      {u"", ""},
      {u"EURUSD", "EURUSD"},
      {u"\x00E9t\x00E9", "\xC3\xA9t\xC3\xA9"},
      {u"\x20AC", "\xE2\x82\xAC"},
      {u"\xFFFF", "\xEF\xBF\xBF"},
      {u"\xD83D\xDE00", "\xF0\x9F\x98\x80"},  // a pair makes one code point
      {u"\xDBFF\xDFFF", "\xF4\x8F\xBF\xBF"},
  };
  for (const auto& [wide, utf8] : cases) EXPECT_EQ(to_utf8(wide), utf8);
  EXPECT_EQ(to_utf8(static_cast<const char16_t*>(nullptr)), "");
}

TEST(to_utf8, refuses_lone_surrogates) {
  // The cases are a trailing high surrogate, a leading low surrogate, a high surrogate before a
  // plain unit, and a high surrogate before a valid pair.
  for (const std::u16string text : {u"a\xD83D", u"\xDE00x", u"\xD83Dx", u"\xD83D\xD83D\xDE00"}) {
    EXPECT_THROW(to_utf8(text), std::system_error);
  }
}

}  // namespace
}  // namespace korvex
