#include "json/escape.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cstdint>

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

void append_json_escape(std::string& out, unsigned char b) {
  static constexpr char kHex[] = "0123456789abcdef";
  switch (b) {
    case '"':
      out += "\\\"";
      break;
    case '\\':
      out += "\\\\";
      break;
    case 8:
      out += "\\b";
      break;
    case 9:
      out += "\\t";
      break;
    case 10:
      out += "\\n";
      break;
    case 12:
      out += "\\f";
      break;
    case 13:
      out += "\\r";
      break;
    default:
      out += "\\u00";
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 0xF]);
  }
}

}  // namespace

bool is_plain_json_text(std::string_view text) { return clean_run_end(text, 0) == text.size(); }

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
