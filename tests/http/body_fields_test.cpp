/*
 * Checks that parse_body accepts only strict JSON and that string_field and number_field find a
 * field by its exact name and exact type, passing the nlohmann::json exception text through
 * unchanged. The read helper turns each body into either its two values or the error message, so
 * the table compares both kinds of outcome as plain strings.
 */
#include "http/body_fields.h"

#include <functional>
#include <string>

#include <gtest/gtest.h>

namespace {

// What reading the fields of `body` gives: the values, or the error text.
std::string read(const std::string& body) {
  // One try covers all three calls, so the first call that throws decides the text; a body that
  // fails to parse never reaches the field lookups.
  try {
    const nlohmann::json doc = api::parse_body(body);
    const std::string symbol = api::string_field(doc, "symbol");
    const double volume = api::number_field(doc, "volume");
    // std::to_string prints six decimals, so a volume of 0.5 reads "0.500000" and -1e2 reads
    // "-100.000000".
    return symbol + " " + std::to_string(volume);
  } catch (const std::exception& e) {
    return e.what();
  }
}

TEST(body_fields, read_by_exact_name_and_type_or_throw_the_library_error) {
  // No conversion between types: a quoted number, a boolean and null are each refused. Field
  // order, extra fields and surrounding whitespace do not matter, but the case of a key does
  // ("Symbol" is not found). A top level that is not an object fails at the first lookup.
  const struct {
    const char* body;
    const char* outcome;
  } cases[] = {
      {R"({"symbol":"EURUSD","volume":0.5})", "EURUSD 0.500000"},
      {R"({"volume":2,"symbol":"X","extra":[1]})", "X 2.000000"},
      {R"( {"symbol":"X","volume":-1e2} )", "X -100.000000"},
      {R"({"symbol":"X","volume":"0.5"})", "[json.exception.type_error.302] type must be number, but is string"},
      {R"({"symbol":"X","volume":true})", "[json.exception.type_error.302] type must be number, but is boolean"},
      {R"({"symbol":"X","volume":null})", "[json.exception.type_error.302] type must be number, but is null"},
      {R"({"symbol":1,"volume":1})", "[json.exception.type_error.302] type must be string, but is number"},
      {R"({"symbol":"X"})", "[json.exception.out_of_range.403] key 'volume' not found"},
      {R"({"Symbol":"X","volume":1})", "[json.exception.out_of_range.403] key 'symbol' not found"},
      {R"(["EURUSD"])", "[json.exception.type_error.305] cannot use operator[] with a string argument with array"},
      {R"("EURUSD")", "[json.exception.type_error.305] cannot use operator[] with a string argument with string"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read(c.body), c.outcome) << c.body;
  }
}

TEST(body_fields, a_body_that_is_not_strict_json_throws_the_parse_error) {
  // An empty text, a cut-off object, a trailing comma, trailing text and a comment each throw
  // parse_error.
  for (const char* body : {"", "{", R"({"symbol":"X",})", R"({"a":1} x)", "// c\n{}"}) {
    EXPECT_THROW(api::parse_body(body), nlohmann::json::parse_error) << body;
  }
}

}  // namespace
