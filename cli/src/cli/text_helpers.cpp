#include "cli/text_helpers.hpp"

#include <cstddef>
#include <cstdint>

namespace corv {

namespace {

constexpr char32_t kReplacement = U'\uFFFD';

// Decodes the character at `pos` and moves past it; a malformed sequence moves one byte.
char32_t decode_at(std::string_view text, std::size_t& pos) {
  auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  std::uint8_t lead = byte(pos);
  std::size_t length = 0;
  char32_t c = 0;
  char32_t min = 0;
  if (lead < 0x80) {
    ++pos;
    return lead;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2, c = lead & 0x1F, min = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, c = lead & 0x0F, min = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, c = lead & 0x07, min = 0x10000;
  } else {
    ++pos;
    return kReplacement;
  }
  if (pos + length > text.size()) {
    ++pos;
    return kReplacement;
  }
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(pos + i) & 0xC0) != 0x80) {
      ++pos;
      return kReplacement;
    }
    c = (c << 6) | (byte(pos + i) & 0x3F);
  }
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    ++pos;
    return kReplacement;
  }
  pos += length;
  return c;
}

std::string_view trim_unicode(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t next = start;
    if (!is_unicode_whitespace(decode_at(text, next))) break;
    start = next;
  }
  std::size_t end = start;
  for (std::size_t pos = start; pos < text.size();) {
    if (!is_unicode_whitespace(decode_at(text, pos))) end = pos;
  }
  return text.substr(start, end - start);
}

}  // namespace

std::u32string code_points(std::string_view text) {
  std::u32string out;
  for (std::size_t pos = 0; pos < text.size();) out.push_back(decode_at(text, pos));
  return out;
}

std::string lossy_utf8(std::string_view text) {
  std::string out;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    if (decode_at(text, pos) == kReplacement && text.substr(start, 3) != "\xEF\xBF\xBD") {
      out += "\xEF\xBF\xBD";
    } else {
      out += text.substr(start, pos - start);
    }
  }
  return out;
}

bool is_unicode_whitespace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view status_word(std::string_view line) {
  std::string_view kept = line;
  if (std::size_t colon = line.find(": "); colon != std::string_view::npos) {
    kept = line.substr(colon + 2);
  }
  std::size_t pos = 0;
  std::size_t start = kept.size();
  while (pos < kept.size()) {
    std::size_t at = pos;
    if (!is_unicode_whitespace(decode_at(kept, pos))) {
      start = at;
      break;
    }
  }
  if (start == kept.size()) return kept;
  std::size_t end = kept.size();
  for (pos = start; pos < kept.size();) {
    std::size_t at = pos;
    if (is_unicode_whitespace(decode_at(kept, pos))) {
      end = at;
      break;
    }
  }
  return kept.substr(start, end - start);
}

std::optional<std::string> trim_to_option(std::optional<std::string> value,
                                          std::optional<std::string_view> fallback) {
  std::string_view source;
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
