#include "mt5/text.h"

#include <gtest/gtest.h>

namespace korvex {
namespace {

TEST(to_wide, turns_each_byte_into_one_sign_extended_unit) {
  const std::pair<std::string, std::u16string> cases[] = {
      {"", u""},
      {"EURUSD", u"EURUSD"},
      {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
      {"\x7F\x80\xFF", u"\x007F\xFF80\xFFFF"},
      {"\xC3\xA9", u"\xFFC3\xFFA9"},  // UTF-8 is not decoded
  };
  for (const auto& [narrow, wide] : cases) EXPECT_EQ(to_wide(narrow), wide) << narrow;
}

TEST(to_narrow, keeps_the_low_byte_of_each_unit) {
  const std::pair<std::u16string, std::string> cases[] = {
      {u"", ""},
      {u"Not found", "Not found"},
      {u"\x0141", "\x41"},
      {u"\xFF80\xFFFF", "\x80\xFF"},
  };
  for (const auto& [wide, narrow] : cases) EXPECT_EQ(to_narrow(wide), narrow);
}

TEST(to_narrow, reverses_to_wide_for_every_byte) {
  std::string all;
  for (int byte = 0; byte < 256; ++byte) all.push_back(static_cast<char>(byte));
  EXPECT_EQ(to_narrow(to_wide(all)), all);
}

TEST(view_of, reads_null_as_empty) {
  EXPECT_EQ(view_of(nullptr), u"");
  EXPECT_EQ(view_of(u"GOLD"), u"GOLD");
}

}  // namespace
}  // namespace korvex
