#pragma once
// Wildcard patterns over names: "*" stands for any run of characters (the empty one included),
// "?" for exactly one character, every other character for itself. No escapes, no case folding.

#include <string_view>

namespace corv {

// Whether `pattern` matches the whole of `name`, character by character (UTF-8 decoded). Runs in
// time proportional to the name's length times the pattern's length in 64-character words, with
// the results of the plain backtracking definition.
bool matches_wildcard(std::string_view pattern, std::string_view name);

}  // namespace corv
