#include "json/escape.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cstdint>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "json/byte_words.hpp"
#include "json/utf8.hpp"

namespace corv::json {
namespace {

// Code point of the UTF-8 sequence at `i` and its length; a broken one counts as U+FFFD.
std::uint32_t decode_at(std::string_view text, std::size_t i, std::size_t& length) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data()) + i;
  bool valid = false;
  length = utf8_sequence(s, text.size() - i, valid);
  if (!valid) return 0xFFFD;
  if (length == 1) return s[0];
  std::uint32_t cp = s[0] & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) cp = (cp << 6) | (s[k] & 0x3F);
  return cp;
}

}  // namespace

void append_debug_quoted(std::string& out, std::string_view text) {
  out.push_back('"');
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b >= 0x20 && b < 0x7F && b != '"' && b != '\\') {
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    switch (b) {
      case '"':
        out += "\\\"";
        ++i;
        continue;
      case '\\':
        out += "\\\\";
        ++i;
        continue;
      case '\n':
        out += "\\n";
        ++i;
        continue;
      case '\r':
        out += "\\r";
        ++i;
        continue;
      case '\t':
        out += "\\t";
        ++i;
        continue;
      case '\0':
        out += "\\0";
        ++i;
        continue;
      default:
        break;
    }
    std::size_t length = 0;
    const std::uint32_t cp = decode_at(text, i, length);
    // C0, DEL and C1 controls are escaped; every other character stays readable.
    if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) {
      fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", cp);
    } else {
      out.append(text.substr(i, length));
    }
    i += length;
  }
  out.push_back('"');
}

std::string debug_quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  append_debug_quoted(out, text);
  return out;
}

namespace {

bool needs_json_escape(unsigned char b) { return b < 0x20 || b == '"' || b == '\\'; }

// The end of the run from `i` that needs no escape; bytes above 0x7f pass as they are.
std::size_t clean_run_end(std::string_view text, std::size_t i) {
  for (; text.size() - i >= 8; i += 8) {
    if (words::json_special_bytes(words::load(text.data() + i))) break;
  }
  while (i < text.size() && !needs_json_escape(static_cast<unsigned char>(text[i]))) ++i;
  return i;
}

// Writes the escape of `b` (at most six bytes) at `out`; returns its end.
char* write_json_escape(char* out, unsigned char b) {
  static constexpr char kHex[] = "0123456789abcdef";
  const auto pair = [&](char second) {
    out[0] = '\\';
    out[1] = second;
    return out + 2;
  };
  switch (b) {
    case '"':
      return pair('"');
    case '\\':
      return pair('\\');
    case 8:
      return pair('b');
    case 9:
      return pair('t');
    case 10:
      return pair('n');
    case 12:
      return pair('f');
    case 13:
      return pair('r');
    default:
      std::memcpy(out, "\\u00", 4);
      out[4] = kHex[b >> 4];
      out[5] = kHex[b & 0xF];
      return out + 6;
  }
}

void append_json_escape(std::string& out, unsigned char b) {
  char escape[6];
  out.append(escape, write_json_escape(escape, b));
}

// True when some byte of the two words needs an escape.
bool has_json_special(std::uint64_t low, std::uint64_t high) {
#ifdef __SSE2__
  // Both words in one register where every x86-64 has it: a byte below 0x20 is its own minimum
  // with 0x1f.
  const __m128i bytes = _mm_set_epi64x(static_cast<long long>(high), static_cast<long long>(low));
  const __m128i special =
      _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(bytes, _mm_set1_epi8(0x1f)), bytes),
                   _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('"')),
                                _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\'))));
  return _mm_movemask_epi8(special) != 0;
#else
  return (words::json_special_bytes(low) | words::json_special_bytes(high)) != 0;
#endif
}

// Copies `text` to `out` when no byte of it needs an escape: sixteen bytes at a time, the last
// sixteen (or a short text's two halves) overlapping those before. Writes nothing past
// `out + text.size()`.
bool copy_plain_json_text(char* out, std::string_view text) {
  const char* in = text.data();
  const std::size_t size = text.size();
  if (size >= 8) {
    bool special = false;
    for (std::size_t i = 0; i + 16 < size; i += 16) {
      special |= has_json_special(words::load(in + i), words::load(in + i + 8));
      std::memcpy(out + i, in + i, 16);
    }
    const std::size_t last = size >= 16 ? size - 16 : 0;
    special |= has_json_special(words::load(in + last), words::load(in + size - 8));
    std::memcpy(out + last, in + last, 8);
    std::memcpy(out + size - 8, in + size - 8, 8);
    return !special;
  }
  if (size >= 4) {
    std::uint32_t head, tail;
    std::memcpy(&head, in, 4);
    std::memcpy(&tail, in + size - 4, 4);
    std::memcpy(out, &head, 4);
    std::memcpy(out + size - 4, &tail, 4);
    const std::uint64_t both = (std::uint64_t{tail} << 32) | head;
    return !has_json_special(both, both);
  }
  for (std::size_t i = 0; i < size; ++i) {
    if (needs_json_escape(static_cast<unsigned char>(in[i]))) return false;
    out[i] = in[i];
  }
  return true;
}

}  // namespace

char* write_json_string(char* out, std::string_view text) {
  *out++ = '"';
  if (copy_plain_json_text(out, text)) {
    out += text.size();
  } else {
    for (std::size_t i = 0;;) {
      const std::size_t end = clean_run_end(text, i);
      std::memcpy(out, text.data() + i, end - i);
      out += end - i;
      if (end == text.size()) break;
      out = write_json_escape(out, static_cast<unsigned char>(text[end]));
      i = end + 1;
    }
  }
  *out++ = '"';
  return out;
}

void append_json_string(std::string& out, std::string_view text) {
  out.push_back('"');
  for (std::size_t i = 0;;) {
    const std::size_t end = clean_run_end(text, i);
    out.append(text, i, end - i);
    if (end == text.size()) break;
    append_json_escape(out, static_cast<unsigned char>(text[end]));
    i = end + 1;
  }
  out.push_back('"');
}

std::string float_words(double value) {
  // 1e308 in positional form needs 309 digits plus sign and fraction.
  char buffer[400];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  std::string out(buffer, result.ptr);
  if (out.find('.') == std::string::npos) out += ".0";
  return out;
}

}  // namespace corv::json
