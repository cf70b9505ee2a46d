/*
 * These shared helpers turn every failure into a runtime_error, which run_program catches at the
 * top and reports as one stderr line.
 */
#include "support/load_program.h"

#include <charconv>
#include <cstdio>
#include <exception>
#include <stdexcept>

namespace load {

void fail(const std::string& what) { throw std::runtime_error(what); }

int number(std::string_view text, int smallest) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // "12x" fails on the leftover x, and "-3" fails on being under the default smallest of 0.
  if (error != std::errc() || end != text.data() + text.size() || value < smallest) {
    fail("not a number: " + std::string(text));
  }
  return value;
}

void parse_options(int argc, char** argv, int first,
                   const std::function<bool(std::string_view name, std::string_view value)>& take) {
  // Steps two at a time, so options must come strictly as name, value pairs; a value is never
  // checked for a leading dash.
  for (int index = first; index < argc; index += 2) {
    const std::string_view name = argv[index];
    if (index + 1 >= argc) fail("no value for " + std::string(name));
    if (!take(name, argv[index + 1])) fail("unknown option " + std::string(name));
  }
}

int run_program(std::string_view program, const std::function<void()>& body) {
  try {
    body();
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(program.size()), program.data(), error.what());
    return 1;
  }
}

}  // namespace load
