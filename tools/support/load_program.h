// Plumbing every load program in tools/ shares: failing with a message,
// reading "--name value" options, and turning a failure into one line and
// exit 1.

#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace load {

[[noreturn]] void fail(const std::string& what);

// A whole decimal number no smaller than `smallest`; anything else fails
// with "not a number: TEXT", so that a typo never runs a load of 0.
int number(std::string_view text, int smallest = 0);

// Hands each "--name value" pair from argv[first] on to `take`, which
// returns false for a name (or value) it does not know; that, or a name
// without a value, fails the run rather than load with a default.
void parse_options(int argc, char** argv, int first,
                   const std::function<bool(std::string_view name, std::string_view value)>& take);

// Runs `body`; an exception is printed as "PROGRAM: what" on stderr and the
// exit status is 1, so scripts see the run as failed.
int run_program(std::string_view program, const std::function<void()>& body);

}  // namespace load
