#pragma once
// Text helpers that work on UTF-8 characters rather than bytes: decoding, the Unicode White_Space
// set, terminal display width and lower-casing.

#include <cstddef>
#include <string>
#include <string_view>

namespace corv {

inline constexpr char32_t kReplacementChar = U'\uFFFD';

// Decodes the character that starts at `pos` and moves `pos` past it. A malformed or truncated
// sequence yields U+FFFD and moves past one byte, so every byte is consumed exactly once.
// `pos` must be below `text.size()`.
char32_t decode_utf8(std::string_view text, std::size_t& pos);

void append_utf8(std::string& out, char32_t c);

// The Unicode White_Space property (not the C locale's isspace).
bool is_unicode_whitespace(char32_t c);

// The length of the leading run of printable ASCII (0x20 to 0x7e): one column a byte, and no
// control character starts in it.
std::size_t printable_ascii_prefix(std::string_view text);

// Columns the text takes on a terminal: ANSI escape sequences take none, East Asian wide and
// fullwidth characters two, combining marks and control characters none.
std::size_t display_width(std::string_view text);

// The longest start of the text that takes at most `columns`, counted as display_width counts:
// a wide character that would cross the edge is left out, and a combining mark stays with the
// character it follows.
std::string_view cut_to_width(std::string_view text, std::size_t columns);

// The full Unicode lower-case mapping (including U+0130 to "i̇" and the final form of sigma).
// Malformed bytes come out as U+FFFD.
std::string to_lower(std::string_view text);

}  // namespace corv
