/*
 * Decodes UTF-8 into code points or into text with replacement characters, extracts a status word
 * from a check line, and trims optional settings of Unicode white space. Every loop advances only
 * through decode_utf8's update of its position argument.
 */
#include "cli/text_helpers.hpp"

#include <cstddef>
#include <cstdint>

#include "text/text.hpp"

namespace corv {

namespace {

std::string_view trim_unicode(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t next = start;
    if (!is_unicode_whitespace(decode_utf8(text, next))) break;
    start = next;
  }
  std::size_t end = start;
  // pos has already moved past the code point when end is set, so end is the byte after the last
  // non-space: "  ab \n" gives start 2 and end 4, which is "ab".
  for (std::size_t pos = start; pos < text.size();) {
    if (!is_unicode_whitespace(decode_utf8(text, pos))) end = pos;
  }
  return text.substr(start, end - start);
}

}  // namespace

std::u32string code_points(std::string_view text) {
  std::u32string out;
  for (std::size_t pos = 0; pos < text.size();) out.push_back(decode_utf8(text, pos));
  return out;
}

std::string lossy_utf8(std::string_view text) {
  std::string out;
  for (std::size_t pos = 0; pos < text.size();) append_utf8(out, decode_utf8(text, pos));
  return out;
}

std::string_view status_word(std::string_view line) {
  std::string_view kept = line;
  // Only the first ": " counts: "disk: ok now" keeps "ok now" and yields "ok", while a line
  // without one is searched whole.
  if (std::size_t colon = line.find(": "); colon != std::string_view::npos) {
    kept = line.substr(colon + 2);
  }
  std::size_t pos = 0;
  std::size_t start = kept.size();
  while (pos < kept.size()) {
    std::size_t at = pos;
    if (!is_unicode_whitespace(decode_utf8(kept, pos))) {
      start = at;
      break;
    }
  }
  // When only white space follows the split, the kept part is returned untouched, possibly empty.
  if (start == kept.size()) return kept;
  std::size_t end = kept.size();
  for (pos = start; pos < kept.size();) {
    std::size_t at = pos;
    if (is_unicode_whitespace(decode_utf8(kept, pos))) {
      end = at;
      break;
    }
  }
  return kept.substr(start, end - start);
}

std::optional<std::string> trim_to_option(std::optional<std::string> value,
                                          std::optional<std::string_view> fallback) {
  std::string_view source;
  // A present value wins even if it trims to nothing: value "  " with fallback "x" gives nullopt,
  // not "x".
  if (value) {
    source = *value;
  } else if (fallback) {
    source = *fallback;
  } else {
    return std::nullopt;
  }
  std::string_view trimmed = trim_unicode(source);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace corv
