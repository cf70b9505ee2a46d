// The documents written as text must stay byte for byte the compact dump of
// the document they stand for. Each writer is checked against that dump for
// ordinary records and for every form a string or a number can take.

#include "json/json_text.h"
#include "json/entity_json.h"
#include "json/enum_words.h"
#include "json/utf8.h"
#include "mt5/mt5_sptr.h"
#include "mt5/price_rounding.h"

#include "mt5/simulator_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <system_error>
#include <vector>

namespace korvex {
namespace {

// JSON has no infinity. The library dumps infinity, and NaN, as null, and every writer here must
// match that.
const double infinity = std::numeric_limits<double>::infinity();

// Starts from an empty string, so the result is only what append_string wrote.
std::string written_string(std::u16string_view text) {
  std::string out;
  json_text::append_string(out, text);
  return out;
}

// One helper serves doubles and every integer width, passing the value on as its own type.
template <class Number>
std::string written_number(Number value) {
  std::string out;
  json_text::append_number(out, value);
  return out;
}

// Text of the shapes the trade server's names and descriptions can have.
const std::u16string texts[] = {
    u"",
    u"EURUSD",
    u"Forex\\Majors\\EUR/USD \"spot\"",
    std::u16string(u"\x0000\x0001\x0007\b\t\n\x000B\f\r\x000E\x001F\x007F", 12),
    u"Euro \x00E9t\x00E9 \x20AC\t\"\\ \x0001",  // escapes after non-ASCII text
    u"\x00E9",
    u"\xD83D\xDE00 \xDBFF\xDFFF \xFFFF",
    std::u16string(700, u'\x0001'),  // 4200 characters escaped: more than any room taken up front
};

// Doubles of every form: whole, signed zeros, where exponents begin,
// subnormal, the extremes and the values JSON has no number for.
const double doubles[] = {0.0,
                          -0.0,
                          1.0,
                          -1.0,
                          100000.0,
                          1.08123,
                          0.1 + 0.2,
                          1.0 / 3,
                          1e-5,
                          1.2345e-7,
                          1e15,
                          1e16,
                          1e21,
                          123456.789,
                          -7.2,
                          4.9e-324,
                          2.2250738585072014e-308,
                          1.7976931348623157e308,
                          -1.7976931348623157e308,
                          std::nan(""),
                          infinity,
                          -infinity};

// The doubles in turn: field `shift` of row `row`, so that each row puts
// every value in another field.
double number_at(std::size_t row, std::size_t shift) { return doubles[(row + shift) % std::size(doubles)]; }

TEST(json_text, strings_are_escaped_as_the_json_library_escapes_them) {
  // Each sample text, converted to UTF-8 and dumped by the library, is the expected output. A high
  // surrogate at the end and a low one after é are unpaired, so both must throw.
  for (const auto& text : texts) EXPECT_EQ(written_string(text), nlohmann::json(to_utf8(text)).dump());
  EXPECT_THROW(written_string(u"EUR\xD800"), std::system_error);
  EXPECT_THROW(written_string(u"\x00E9\xDC00USD"), std::system_error);
}

TEST(json_text, numbers_are_written_as_the_json_library_writes_them) {
  // Doubles are matched against the library's own dump, including NaN and the infinities. Integers
  // are checked against fixed text at each width's extremes, among them the int64 minimum, which
  // has no positive counterpart.
  for (const double value : doubles) EXPECT_EQ(written_number(value), nlohmann::json(value).dump()) << value;
  EXPECT_EQ(written_number(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615");
  EXPECT_EQ(written_number(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
  EXPECT_EQ(written_number(std::numeric_limits<std::int32_t>::min()), "-2147483648");
  EXPECT_EQ(written_number(std::numeric_limits<std::uint32_t>::max()), "4294967295");
  EXPECT_EQ(written_number(0u), "0");
}

// Room taken short of the text, or after text already there: the cursor
// takes more as each piece needs it and leaves what came before as it was.
TEST(json_text, a_cursor_writes_past_its_hint_after_what_came_before) {
  // The last sample is 700 control characters, each escaped as six characters for 4200 in all, and
  // the word is 3000 letters long. Both exceed every hint except 100000.
  const std::u16string& long_text = texts[std::size(texts) - 1];
  const std::string long_word(3000, 'w');
  const std::string expected_text = R"({"a":1.08123,"b":-9223372036854775808,"c":)" + written_string(long_text) +
                                    R"(,"d":")" + long_word + R"(","e":null})";
  // Hints range from none to more than enough. Each is written both into an empty string and after
  // existing text, whose prefix must survive.
  for (const std::size_t hint : {0, 1, 40, 100000}) {
    for (const std::string before : {"", "[1,"}) {
      std::string out = before;
      {
        // The cursor lives in its own block, so out is read only after the cursor is gone.
        json_text::text_cursor text(out, hint);
        text.literal("{\"a\":");
        text.number(1.08123);
        text.literal(",\"b\":");
        text.number(std::numeric_limits<std::int64_t>::min());
        text.literal(",\"c\":");
        text.string(long_text);
        text.literal(",\"d\":");
        // word writes the text between quotes, as the expected text shows.
        text.word(long_word);
        text.literal(",\"e\":");
        // Infinity comes out as null, as the library writes it.
        text.number(infinity);
        text.literal("}");
      }
      EXPECT_EQ(out, before + expected_text) << "hint " << hint;
    }
  }
}

// The symbol documents as they were built before they were written as text.
nlohmann::json symbol_document(const IMTConSymbol& symbol) {
  // Sunday comes first, so index 0 meets week_day_word's sunday.
  const double rates[] = {symbol.SwapRateSunday(),    symbol.SwapRateMonday(),   symbol.SwapRateTuesday(),
                          symbol.SwapRateWednesday(), symbol.SwapRateThursday(), symbol.SwapRateFriday(),
                          symbol.SwapRateSaturday()};
  nlohmann::json days = nlohmann::json::array();
  for (std::uint32_t day = 0; day < std::size(rates); ++day) {
    days.push_back({{"day", week_day_word(day)}, {"rate", rates[day]}});
  }
  // The sum is taken in uint32_t, so a maximal Spread wraps just as it does in the writer's
  // output.
  const std::uint32_t spread = symbol.Spread() + symbol.SpreadDiff();
  // The library sorts object keys, so the order written here does not change the dump.
  return {{"calulation", calculation_mode_word(symbol.CalcMode())},
          {"contractSize", symbol.ContractSize()},
          {"description", to_utf8(symbol.Description())},
          {"digits", symbol.Digits()},
          {"fillPolicy", fill_policy_word(symbol.FillFlags())},
          {"marginCurrency", to_utf8(symbol.CurrencyMargin())},
          {"name", to_utf8(symbol.Symbol())},
          {"path", to_utf8(symbol.Path())},
          {"profitCurrency", to_utf8(symbol.CurrencyProfit())},
          {"spread", spread},
          {"stopsLevel", symbol.StopsLevel()},
          {"swapLong", symbol.SwapLong()},
          {"swapRates", days},
          {"swapShort", symbol.SwapShort()},
          {"swapType", swap_type_word(symbol.SwapMode())},
          {"tickSize", symbol.TickSize()},
          {"tickValue", symbol.TickValue()},
          {"timeSessions", ""},
          {"trade", trade_mode_word(symbol.TradeMode())},
          {"volumeMax", volume_to_lots(symbol.VolumeMaxExt())},
          {"volumeMin", volume_to_lots(symbol.VolumeMinExt())},
          {"volumeStep", volume_to_lots(symbol.VolumeStepExt())}};
}

// Each symbol has only description, name and path, and the list writer is held to exactly these
// three keys.
nlohmann::json symbol_list_document(const std::vector<symbol_data>& symbols) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& symbol : symbols) {
    list.push_back(
        {{"description", to_utf8(symbol.description)}, {"name", to_utf8(symbol.name)}, {"path", to_utf8(symbol.path)}});
  }
  return list;
}

using text_writers = testing::simulator_suite<testing::loaded_simulator>;

TEST_F(text_writers, symbol_text_is_the_dump_of_the_symbol_document) {
  const auto symbol = make_mt5_sptr(api().SymbolCreate());
  // Row by row, every text and number field takes each shape of the tables
  // above, the enumerations run past their known values and the integers
  // reach their limits.
  const std::size_t rows = std::max(std::size(texts), std::size(doubles));
  // There are 22 rows, one per double, with the eight texts cycling. Each field takes its own
  // shift into the tables, so a given value lands in a different field on each row.
  for (std::size_t row = 0; row < rows; ++row) {
    // Gives the text at offset shift from the row, as a C string for the setters.
    const auto text = [&](std::size_t shift) { return texts[(row + shift) % std::size(texts)].c_str(); };
    symbol->Symbol(text(0));
    symbol->Path(text(1));
    symbol->Description(text(2));
    symbol->CurrencyMargin(text(3));
    symbol->CurrencyProfit(text(4));
    // Multiples of 7 run through and past the calculation modes. Later lines do the same for fill
    // flags and for swap and trade modes.
    symbol->CalcMode(static_cast<std::uint32_t>(row * 7));
    symbol->ContractSize(number_at(row, 0));
    // Odd rows give the integer fields their extremes: uint32 max for digits and spread, int32 min
    // for stop level, and uint64 max for the maximum volume.
    symbol->Digits(row % 2 ? std::numeric_limits<std::uint32_t>::max() : static_cast<std::uint32_t>(row));
    symbol->FillFlags(static_cast<std::uint32_t>(row % 5));
    symbol->Spread(row % 2 ? std::numeric_limits<std::uint32_t>::max() : 10);
    symbol->SpreadDiff(static_cast<std::uint32_t>(row));
    symbol->StopsLevel(row % 2 ? std::numeric_limits<std::int32_t>::min() : std::numeric_limits<std::int32_t>::max());
    symbol->SwapMode(static_cast<std::uint32_t>(row));
    symbol->SwapLong(number_at(row, 1));
    symbol->SwapShort(number_at(row, 2));
    symbol->SwapRateSunday(number_at(row, 3));
    symbol->SwapRateMonday(number_at(row, 4));
    symbol->SwapRateTuesday(number_at(row, 5));
    symbol->SwapRateWednesday(number_at(row, 6));
    symbol->SwapRateThursday(number_at(row, 7));
    symbol->SwapRateFriday(number_at(row, 8));
    symbol->SwapRateSaturday(number_at(row, 9));
    symbol->TickSize(number_at(row, 10));
    symbol->TickValue(number_at(row, 11));
    symbol->TradeMode(static_cast<std::uint32_t>(row));
    symbol->VolumeMinExt(row);
    symbol->VolumeMaxExt(row % 2 ? std::numeric_limits<std::uint64_t>::max() : 10000000000);
    // Steps of 1000001 give lot values that are not round.
    symbol->VolumeStepExt(row * 1000001);
    // The text writer must equal the dump of the document built from the same getters.
    EXPECT_EQ(symbol_text(symbol.get()), symbol_document(*symbol).dump()) << "row " << row;
  }
}

TEST(symbol_list_text, is_the_dump_of_the_symbol_list_document) {
  std::vector<symbol_data> symbols;
  // Each symbol is checked alone, then all eight together, then the empty list.
  for (std::size_t row = 0; row < std::size(texts); ++row) {
    symbols.push_back({texts[row], texts[(row + 1) % std::size(texts)], texts[(row + 2) % std::size(texts)]});
    EXPECT_EQ(symbol_list_text({symbols.back()}), symbol_list_document({symbols.back()}).dump());
  }
  EXPECT_EQ(symbol_list_text(symbols), symbol_list_document(symbols).dump());
  EXPECT_EQ(symbol_list_text({}), "[]");
}

TEST_F(text_writers, account_text_is_the_dump_of_the_account_document) {
  const auto account = make_mt5_sptr(api().UserCreateAccount());
  // Row shifts put each double in every account field in turn.
  for (std::size_t row = 0; row < std::size(doubles); ++row) {
    account->Balance(number_at(row, 0));
    account->Credit(number_at(row, 1));
    account->Equity(number_at(row, 2));
    account->MarginFree(number_at(row, 3));
    account->Margin(number_at(row, 4));
    account->MarginLevel(number_at(row, 5));
    account->Profit(number_at(row, 6));
    EXPECT_EQ(account_text(account.get()), account_json(account.get()).dump()) << "row " << row;
  }
  // A null account writes null.
  EXPECT_EQ(account_text(nullptr), "null");
}

// Each position's text must match its document's dump, and the array text must match the dump of
// all those documents in order.
TEST_F(text_writers, position_text_is_the_dump_of_the_position_document) {
  const auto positions = make_mt5_sptr(api().PositionCreateArray());
  nlohmann::json documents = nlohmann::json::array();
  for (std::size_t row = 0; row < std::size(doubles); ++row) {
    IMTPosition* position = api().PositionCreate();
    // Odd rows take the extreme ticket, time and volume.
    position->Position(row % 2 ? std::numeric_limits<std::uint64_t>::max() : row);
    position->Login(10001);
    position->Symbol(texts[row % std::size(texts)].c_str());
    position->Digits(static_cast<std::uint32_t>(row));  // past the eleven digits that count
    // Row 2 gives an action past sell.
    position->Action(static_cast<std::uint32_t>(row % 3));
    position->ContractSize(number_at(row, 0));
    position->TimeCreateMsc(row % 2 ? std::numeric_limits<std::int64_t>::min() : 1765500000123);
    position->PriceOpen(number_at(row, 1));
    position->PriceSL(number_at(row, 2));
    position->PriceTP(number_at(row, 3));
    position->Profit(number_at(row, 4));
    position->Storage(number_at(row, 5));
    position->VolumeExt(row % 2 ? std::numeric_limits<std::uint64_t>::max() : row * 1000001);
    EXPECT_EQ(position_text(position), position_json(position).dump()) << "row " << row;
    // Documents are gathered in row order, the same order the positions are added in.
    documents.push_back(position_json(position));
    positions->Add(position);
  }
  EXPECT_EQ(position_array_text(positions.get()), documents.dump());
}

}  // namespace
}  // namespace korvex
