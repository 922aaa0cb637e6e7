/*
 * Decodes and encodes UTF-8, tests for Unicode whitespace, measures terminal display width, cuts
 * text to a width and lowercases text. display_width and cut_to_width walk the text the same way:
 * a fast scan over the printable-ASCII prefix, then escape sequences at no width, and every other
 * character decoded and measured with utf8proc's width table, with controls at zero. Malformed
 * UTF-8 decodes to the replacement character while advancing a single byte, so every loop moves
 * forward. to_lower decodes the whole text first so that the final-sigma rule can look at
 * characters on both sides.
 */
#include "text/text.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "json/byte_words.hpp"

namespace corv {

// Requires `pos` < text.size(). Every failure advances one byte only, so the next byte is tried as
// a new lead: the bytes E2 41 give the replacement character, then 'A'.
char32_t decode_utf8(std::string_view text, std::size_t& pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(pos);
  if (lead < 0x80) {
    ++pos;
    return lead;
  }
  std::size_t length = 0;
  char32_t c = 0;
  char32_t min = 0;
  // C0 and C1 are left out because they could only start overlong two-byte forms; leads from F5 up
  // would go past U+10FFFF.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, c = lead & 0x1F, min = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, c = lead & 0x0F, min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, c = lead & 0x07, min = 0x10000;
  } else {
    ++pos;
    return kReplacementChar;
  }
  // A sequence cut off by the end of the text.
  if (text.size() - pos < length) {
    ++pos;
    return kReplacementChar;
  }
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char next = byte(pos + i);
    if ((next & 0xC0) != 0x80) {
      ++pos;
      return kReplacementChar;
    }
    c = (c << 6) | (next & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF are not characters.
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    ++pos;
    return kReplacementChar;
  }
  pos += length;
  return c;
}

// Does not check `c`: it must be a scalar value no greater than 0x10FFFF.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

bool is_unicode_whitespace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

namespace {

// Length of the escape sequence that starts at `pos` (an ESC byte): CSI ("ESC [" parameters,
// final byte), OSC ("ESC ]" up to BEL or "ESC \") or a two-byte escape.
std::size_t escape_length(std::string_view text, std::size_t pos) {
  std::size_t i = pos + 1;
  // An ESC as the last byte counts as a single byte.
  if (i >= text.size()) return 1;
  if (text[i] == '[') {
    for (++i; i < text.size(); ++i) {
      const auto b = static_cast<unsigned char>(text[i]);
      if (b >= 0x40 && b <= 0x7E) return i + 1 - pos;
      if (b < 0x20 || b > 0x3F) break;  // not a parameter or intermediate byte: malformed
    }
    // An unterminated or malformed CSI ends before the offending byte, which is then read as a
    // character of its own.
    return i - pos;
  }
  if (text[i] == ']') {
    for (++i; i < text.size(); ++i) {
      if (text[i] == '\a') return i + 1 - pos;
      if (text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] == '\\') return i + 2 - pos;
    }
    // An OSC that is never terminated takes the rest of the text.
    return i - pos;
  }
  return 2;
}

std::size_t char_width(char32_t c) {
  // C0 and C1 controls and DEL take no column, and utf8proc's negative widths are counted as zero.
  if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return 0;
  const int width = utf8proc_charwidth(static_cast<utf8proc_int32_t>(c));
  return width < 0 ? 0 : static_cast<std::size_t>(width);
}

}  // namespace

std::size_t printable_ascii_prefix(std::string_view text) {
  // Eight bytes at a time: a byte out of the range sets its high bit in one of the two sums, and
  // bytes in it never carry or borrow. Names and words of a listing are such runs as a whole.
  using json::words::kHigh, json::words::kOnes;
  std::size_t i = 0;
  for (; text.size() - i >= 8; i += 8) {
    const std::uint64_t word = json::words::load(text.data() + i);
    if (((word - 0x20 * kOnes) | (word + kOnes)) & kHigh) break;
  }
  while (i < text.size() && text[i] >= 0x20 && text[i] < 0x7F) ++i;
  return i;
}

std::size_t display_width(std::string_view text) {
  std::size_t pos = printable_ascii_prefix(text);
  std::size_t width = pos;
  while (pos < text.size()) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    // Printable ASCII can still come after an escape or a multi-byte character.
    if (byte >= 0x20 && byte < 0x7F) {  // printable ASCII: one column, as the width table says
      ++width;
      ++pos;
      continue;
    }
    if (byte == 0x1b) {
      pos += escape_length(text, pos);
      continue;
    }
    // decode_utf8 advances `pos` past the character, or past one byte if it is malformed.
    width += char_width(decode_utf8(text, pos));
  }
  return width;
}

std::string_view cut_to_width(std::string_view text, std::size_t columns) {
  // The prefix is one column per byte, so up to `columns` of it can be taken at once.
  std::size_t pos = std::min(printable_ascii_prefix(text), columns);
  std::size_t width = pos;
  while (pos < text.size()) {
    std::size_t next = pos;
    std::size_t taken = 0;
    if (text[pos] == '\x1b') {
      next += escape_length(text, pos);
    } else {
      taken = char_width(decode_utf8(text, next));
    }
    // A character that would overflow is dropped whole: "a日" cut to 2 gives "a". Escapes take no
    // width, so those right at the limit are kept: "ab\x1b[0m" cut to 2 keeps the reset.
    if (width + taken > columns) break;
    width += taken;
    pos = next;
  }
  return text.substr(0, pos);
}

namespace {

// Cased means an upper-, lower- or titlecase letter, or any character with a case mapping.
bool is_cased(char32_t c) {
  const auto code = static_cast<utf8proc_int32_t>(c);
  const utf8proc_category_t category = utf8proc_category(code);
  return category == UTF8PROC_CATEGORY_LU || category == UTF8PROC_CATEGORY_LL ||
         category == UTF8PROC_CATEGORY_LT || utf8proc_tolower(code) != code ||
         utf8proc_toupper(code) != code;
}

bool is_case_ignorable(char32_t c) {
  switch (c) {
    case 0x27:
    case 0x2E:
    case 0x3A:
    case 0xB7:
    case 0x387:
    case 0x55F:
    case 0x5F4:
    case 0x2018:
    case 0x2019:
    case 0x2024:
    case 0xFE13:
    case 0xFE52:
    case 0xFE55:
    case 0xFF07:
    case 0xFF0E:
    case 0xFF1A:
      return true;
    default:
      break;
  }
  const utf8proc_category_t category = utf8proc_category(static_cast<utf8proc_int32_t>(c));
  return category == UTF8PROC_CATEGORY_MN || category == UTF8PROC_CATEGORY_ME ||
         category == UTF8PROC_CATEGORY_CF || category == UTF8PROC_CATEGORY_LM ||
         category == UTF8PROC_CATEGORY_SK;
}

// Capital sigma becomes final sigma after a cased letter when no cased letter follows
// (case-ignorable characters in between are skipped on both sides).
bool is_final_sigma(const std::vector<char32_t>& chars, std::size_t at) {
  std::size_t i = at;
  bool cased_before = false;
  while (i > 0) {
    --i;
    if (is_case_ignorable(chars[i])) continue;
    cased_before = is_cased(chars[i]);
    break;
  }
  if (!cased_before) return false;
  for (std::size_t j = at + 1; j < chars.size(); ++j) {
    if (is_case_ignorable(chars[j])) continue;
    return !is_cased(chars[j]);
  }
  // Reaching the end of the text also counts as no cased letter following. In "ΟΔΟΣ" the last
  // sigma follows Ο with nothing after it and becomes ς, while in "ΣΑ" nothing cased comes before
  // the sigma, so it becomes σ.
  return true;
}

}  // namespace

std::string to_lower(std::string_view text) {
  std::vector<char32_t> chars;
  chars.reserve(text.size());
  // The whole text is decoded first so that is_final_sigma can look at the characters on both
  // sides of a sigma.
  for (std::size_t pos = 0; pos < text.size();) chars.push_back(decode_utf8(text, pos));

  std::string lowered;
  lowered.reserve(text.size());
  for (std::size_t i = 0; i < chars.size(); ++i) {
    const char32_t c = chars[i];
    // ASCII is lowered directly, without utf8proc.
    if (c < 0x80) {
      lowered += static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
    } else if (c == 0x130) {  // the one unconditional mapping to two characters
      lowered += 'i';
      append_utf8(lowered, 0x307);
    } else if (c == 0x3A3) {
      append_utf8(lowered, is_final_sigma(chars, i) ? 0x3C2 : 0x3C3);
    } else {
      append_utf8(lowered,
                  static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c))));
    }
  }
  return lowered;
}

}  // namespace corv
