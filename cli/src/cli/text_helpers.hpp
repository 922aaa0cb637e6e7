#pragma once
// Small text helpers of the command line: code points and lossy text for the parser's messages,
// and the two helpers the readiness check uses on its lines and settings.

#include <optional>
#include <string>
#include <string_view>

namespace corv {

// The code points of UTF-8 text; a malformed byte becomes U+FFFD.
std::u32string code_points(std::string_view text);

// The text with each malformed UTF-8 sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view text);

// The status word of a check line: the first word after the first ": " (or of the whole line
// when there is none); what was kept, unchanged, when it holds no word.
std::string_view status_word(std::string_view line);

// The value, else a copy of the fallback, trimmed of Unicode white space; empty is absent.
std::optional<std::string> trim_to_option(std::optional<std::string> value,
                                          std::optional<std::string_view> fallback);

}  // namespace corv
