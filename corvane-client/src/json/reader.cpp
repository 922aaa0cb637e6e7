#include "json/reader.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <limits>

#include "json/byte_words.hpp"
#include "json/escape.hpp"
#include "json/plain_run.hpp"
#include "json/utf8.hpp"

namespace corv::json {
namespace {

constexpr std::array<bool, 256> make_plain_table() {
  std::array<bool, 256> table{};
  for (int b = 0x20; b < 0x80; ++b) table[b] = b != '"' && b != '\\';
  return table;
}
constexpr std::array<bool, 256> kPlain = make_plain_table();

// The end of the run of plain string bytes from `i`: the first byte below 0x20, `"`, `\` or above
// 0x7f (checked as UTF-8 one sequence at a time).
std::size_t plain_run_end(const unsigned char* s, std::size_t i, std::size_t n) {
  i = plain::blocks_end(s, i, n);
  if (i < n && !kPlain[s[i]]) return i;
  for (; n - i >= 8; i += 8) {
    if (const std::uint64_t stops = words::non_plain_bytes(words::load(s + i))) {
      return i + words::first_flagged(stops);
    }
  }
  while (i < n && kPlain[s[i]]) ++i;
  return i;
}

bool is_digit(int c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Integers are shown with the digits as written; "-0" is zero.
std::string_view integer_words(std::string_view digits) { return digits == "-0" ? "0" : digits; }

// Whether a number that strtod-style conversion put out of range is too large (not too small):
// compares the position of its first significant digit with the exponent.
bool overflows(std::string_view text) {
  std::size_t i = text[0] == '-' ? 1 : 0;
  long long int_digits = 0;
  long long first_significant = -1;  // index among all mantissa digits
  long long index = 0;
  bool in_fraction = false;
  for (; i < text.size() && text[i] != 'e' && text[i] != 'E'; ++i) {
    if (text[i] == '.') {
      in_fraction = true;
      continue;
    }
    if (!in_fraction) ++int_digits;
    if (first_significant < 0 && text[i] != '0') first_significant = index;
    ++index;
  }
  long long exponent = 0;
  if (i < text.size()) {
    ++i;
    bool negative = false;
    if (text[i] == '+' || text[i] == '-') negative = text[i++] == '-';
    for (; i < text.size(); ++i) exponent = std::min(exponent * 10 + (text[i] - '0'), 1LL << 40);
    if (negative) exponent = -exponent;
  }
  return int_digits - first_significant - 1 + exponent > 0;
}

}  // namespace

Error Reader::error() const {
  if (!failure_) return {};
  const std::size_t index = failure_->first;
  const std::string_view before = text_.substr(0, index);
  const std::size_t line =
      1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
  const std::size_t last_newline = before.rfind('\n');
  const std::size_t column =
      last_newline == std::string_view::npos ? index : index - last_newline - 1;
  return Error{failure_->second, line, column};
}

bool Reader::fail_at(std::size_t index, std::string message) {
  if (!failure_) failure_.emplace(index, std::move(message));
  return false;
}

// The raw bytes from `i` to the closing quote of the string that holds it, escapes stepped over
// unchecked; 0 when the text ends first.
std::size_t Reader::raw_string_span(std::size_t i) const {
  const std::size_t n = text_.size();
  const auto* s = reinterpret_cast<const unsigned char*>(text_.data());
  for (std::size_t j = i; j < n;) {
    j = plain_run_end(s, j, n);
    if (j >= n) break;
    if (s[j] == '"') return j - i;
    j += s[j] == '\\' ? 2 : 1;
  }
  return 0;
}

bool Reader::scan_string(std::string* out) {
  const std::size_t n = text_.size();
  const auto* s = reinterpret_cast<const unsigned char*>(text_.data());
  std::size_t start = pos_;
  bool escaped = false;
  for (;;) {
    pos_ = plain_run_end(s, pos_, n);
    if (pos_ >= n) return fail_here("EOF while parsing a string");
    const unsigned char c = s[pos_];
    if (c == '"') {
      if (out) out->append(text_.data() + start, pos_ - start);
      ++pos_;
      return true;
    }
    if (c == '\\') {
      // Escaped text would grow piece by piece: room for all of it at once, as its raw length
      // is never shorter.
      if (out && !escaped) out->reserve(out->size() + (pos_ - start) + raw_string_span(pos_));
      escaped = true;
      if (out) out->append(text_.data() + start, pos_ - start);
      ++pos_;
      if (!read_escape(out)) return false;
      start = pos_;
      continue;
    }
    if (c < 0x20) {
      ++pos_;
      return fail_here("control character (\\u0000-\\u001F) found while parsing a string");
    }
    bool valid = false;
    const std::size_t length = utf8_sequence(s + pos_, n - pos_, valid);
    if (!valid) {
      ++pos_;
      return fail_here("invalid unicode code point");
    }
    pos_ += length;
  }
}

bool Reader::read_hex4(std::uint16_t& out) {
  if (text_.size() - pos_ < 4) {
    pos_ = text_.size();
    return fail_here("EOF while parsing a string");
  }
  int value = 0;
  bool valid = true;
  for (int k = 0; k < 4; ++k) {
    const int digit = hex_value(text_[pos_ + k]);
    valid = valid && digit >= 0;
    value = value * 16 + (digit < 0 ? 0 : digit);
  }
  pos_ += 4;
  if (!valid) return fail_here("invalid escape");
  out = static_cast<std::uint16_t>(value);
  return true;
}

// `out` is null when the string is only checked: then surrogates are not paired up.
bool Reader::read_escape(std::string* out) {
  if (pos_ >= text_.size()) return fail_here("EOF while parsing a string");
  const char c = text_[pos_++];
  char plain;
  switch (c) {
    case '"':
      plain = '"';
      break;
    case '\\':
      plain = '\\';
      break;
    case '/':
      plain = '/';
      break;
    case 'b':
      plain = '\b';
      break;
    case 'f':
      plain = '\f';
      break;
    case 'n':
      plain = '\n';
      break;
    case 'r':
      plain = '\r';
      break;
    case 't':
      plain = '\t';
      break;
    case 'u': {
      std::uint16_t first;
      if (!read_hex4(first)) return false;
      if (!out) return true;
      if (first >= 0xDC00 && first <= 0xDFFF) {
        return fail_here("lone leading surrogate in hex escape");
      }
      if (first < 0xD800 || first > 0xDBFF) {
        append_utf8(*out, first);
        return true;
      }
      for (const char expected : {'\\', 'u'}) {
        if (pos_ >= text_.size()) return fail_here("EOF while parsing a string");
        if (text_[pos_++] != expected) return fail_here("unexpected end of hex escape");
      }
      std::uint16_t second;
      if (!read_hex4(second)) return false;
      if (second < 0xDC00 || second > 0xDFFF) {
        return fail_here("lone leading surrogate in hex escape");
      }
      append_utf8(*out, 0x10000 + ((std::uint32_t{first} - 0xD800) << 10) + (second - 0xDC00));
      return true;
    }
    default:
      return fail_here("invalid escape");
  }
  if (out) out->push_back(plain);
  return true;
}

bool Reader::read_string(std::string& out) {
  out.clear();
  return scan_string(&out);
}

int Reader::peek_past_whitespace() {
  while (pos_ < text_.size()) {
    const char c = text_[pos_];
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return static_cast<unsigned char>(c);
    ++pos_;
  }
  return -1;
}

bool Reader::read_decoded_view(std::string_view& out, std::string& scratch) {
  // Most keys have no escapes: compare them in place.
  const auto* s = reinterpret_cast<const unsigned char*>(text_.data());
  const std::size_t i = plain_run_end(s, pos_, text_.size());
  if (i < text_.size() && s[i] == '"') {
    out = text_.substr(pos_, i - pos_);
    pos_ = i + 1;
    return true;
  }
  scratch.clear();
  if (!scan_string(&scratch)) return false;
  out = scratch;
  return true;
}

bool Reader::skip_string() { return scan_string(nullptr); }

bool Reader::read_broken_ident(std::string_view rest) {
  for (const char expected : rest) {
    if (pos_ >= text_.size()) return fail_here("EOF while parsing a value");
    if (text_[pos_++] != expected) return fail_here("expected ident");
  }
  return true;
}

bool Reader::scan_number(NumberToken& out, bool convert) {
  const std::size_t n = text_.size();
  const std::size_t start = pos_;
  if (text_[pos_] == '-') ++pos_;
  if (pos_ >= n) return fail_here("EOF while parsing a value");
  const char first = text_[pos_++];
  if (first == '0') {
    if (pos_ < n && is_digit(text_[pos_])) return fail_peek("invalid number");
  } else if (first >= '1' && first <= '9') {
    while (pos_ < n && is_digit(text_[pos_])) ++pos_;
  } else {
    return fail_here("invalid number");
  }
  out.is_integer = true;
  if (pos_ < n && text_[pos_] == '.') {
    ++pos_;
    out.is_integer = false;
    const std::size_t digits = pos_;
    while (pos_ < n && is_digit(text_[pos_])) ++pos_;
    if (pos_ == digits) {
      return fail_peek(pos_ < n ? "invalid number" : "EOF while parsing a value");
    }
  }
  if (pos_ < n && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    ++pos_;
    out.is_integer = false;
    if (pos_ < n && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    if (pos_ >= n) return fail_here("EOF while parsing a value");
    if (!is_digit(text_[pos_++])) return fail_here("invalid number");
    while (pos_ < n && is_digit(text_[pos_])) ++pos_;
  }
  out.text = text_.substr(start, pos_ - start);
  if (out.is_integer || !convert) return true;
  const auto result =
      std::from_chars(out.text.data(), out.text.data() + out.text.size(), out.value);
  if (result.ec == std::errc::result_out_of_range) {
    if (overflows(out.text)) return fail_here("number out of range");
    out.value = out.text[0] == '-' ? -0.0 : 0.0;
  }
  return true;
}

bool Reader::read_number(NumberToken& out) { return scan_number(out, true); }

bool Reader::read_i32_token(std::int32_t& out) {
  const int c = peek();
  if (c == '-' || is_digit(c)) {
    NumberToken number;
    if (!scan_number(number, true)) return false;
    if (!number.is_integer) {
      return fail_here(fmt::format("invalid type: floating point `{}`, expected i32",
                                   float_words(number.value)));
    }
    std::int64_t value = 0;
    const std::string_view digits = number.text;
    // Eleven characters hold every 32-bit value; longer texts are out of range anyway.
    const bool fits =
        digits.size() <= 11 &&
        std::from_chars(digits.data(), digits.data() + digits.size(), value).ec == std::errc{} &&
        value >= std::numeric_limits<std::int32_t>::min() &&
        value <= std::numeric_limits<std::int32_t>::max();
    if (!fits) {
      return fail_here(
          fmt::format("invalid value: integer `{}`, expected i32", integer_words(digits)));
    }
    out = static_cast<std::int32_t>(value);
    return true;
  }
  if (c < 0) return fail_peek("EOF while parsing a value");
  return fail_invalid_type("i32");
}

bool Reader::read_bool(bool& out) {
  const int c = peek();
  if (c == 't' || c == 'f') {
    eat();
    out = c == 't';
    return read_ident(out ? "rue" : "alse");
  }
  if (c < 0) return fail_peek("EOF while parsing a value");
  return fail_invalid_type("a boolean");
}

bool Reader::fail_not_text() {
  const int c = peek();
  if (c < 0) return fail_peek("EOF while parsing a value");
  return fail_invalid_type("a string");
}

bool Reader::expect_colon_slowly() {
  const int c = peek();
  if (c == ':') {
    eat();
    return true;
  }
  if (c < 0) return fail_peek("EOF while parsing an object");
  return fail_peek("expected `:`");
}

bool Reader::fail_depth() { return fail_peek("recursion limit exceeded"); }

bool Reader::fail_invalid_type(std::string_view expecting) {
  std::string found;
  switch (peek()) {
    case 'n':
      eat();
      if (!read_ident("ull")) return false;
      found = "null";
      break;
    case 't':
      eat();
      if (!read_ident("rue")) return false;
      found = "boolean `true`";
      break;
    case 'f':
      eat();
      if (!read_ident("alse")) return false;
      found = "boolean `false`";
      break;
    case '-':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9': {
      NumberToken number;
      if (!scan_number(number, true)) return false;
      found = number.is_integer ? fmt::format("integer `{}`", integer_words(number.text))
                                : fmt::format("floating point `{}`", float_words(number.value));
      break;
    }
    case '"': {
      eat();
      std::string text;
      if (!read_string(text)) return false;
      found = "string " + debug_quoted(text);
      break;
    }
    case '[':
      found = "sequence";
      break;
    case '{':
      found = "map";
      break;
    default:
      return fail_peek("expected value");
  }
  return fail_here(fmt::format("invalid type: {}, expected {}", found, expecting));
}

bool Reader::skip_value() {
  const std::size_t base = frames_.size();
  for (;;) {
    int c = peek();
    bool opened = false;
    char frame = 0;
    switch (c) {
      case -1:
        return fail_peek("EOF while parsing a value");
      case 'n':
        eat();
        if (!read_ident("ull")) return false;
        break;
      case 't':
        eat();
        if (!read_ident("rue")) return false;
        break;
      case 'f':
        eat();
        if (!read_ident("alse")) return false;
        break;
      case '"':
        eat();
        if (!skip_string()) return false;
        break;
      case '[':
      case '{':
        eat();
        opened = true;
        frame = static_cast<char>(c);
        break;
      default: {
        if (c != '-' && !is_digit(c)) return fail_peek("expected value");
        NumberToken number;
        if (!scan_number(number, false)) return false;
      }
    }
    bool accept_comma = false;
    if (!opened) {
      if (frames_.size() == base) return true;
      frame = frames_.back();
      frames_.pop_back();
      accept_comma = true;
    }
    // Close every container that ends here, then stand before the next element or entry.
    for (;;) {
      c = peek();
      if (c == ',' && accept_comma) {
        eat();
        break;
      }
      if ((c == ']' && frame == '[') || (c == '}' && frame == '{')) {
        eat();
        if (frames_.size() == base) return true;
        frame = frames_.back();
        frames_.pop_back();
        accept_comma = true;
        continue;
      }
      if (c < 0) {
        return fail_peek(frame == '[' ? "EOF while parsing a list" : "EOF while parsing an object");
      }
      if (accept_comma) {
        return fail_peek(frame == '[' ? "expected `,` or `]`" : "expected `,` or `}`");
      }
      break;
    }
    if (frame == '{') {
      c = peek();
      if (c < 0) return fail_peek("EOF while parsing an object");
      if (c != '"') return fail_peek("key must be a string");
      eat();
      if (!skip_string() || !expect_colon()) return false;
    }
    frames_.push_back(frame);
  }
}

int Reader::step_element(bool first) {
  int c = peek();
  if (c == ']') {
    eat();
    return 0;
  }
  if (c == ',' && !first) {
    eat();
    if (peek() == ']') return fail_peek("trailing comma"), -1;
  } else if (c < 0) {
    return fail_peek("EOF while parsing a list"), -1;
  } else if (!first) {
    return fail_peek("expected `,` or `]`"), -1;
  }
  return 1;
}

int Reader::step_member(bool first, std::string_view& key) {
  int c = peek();
  if (c == '}') {
    eat();
    return 0;
  }
  if (c == ',' && !first) {
    eat();
    c = peek();
  } else if (c < 0) {
    return fail_peek("EOF while parsing an object"), -1;
  } else if (!first) {
    return fail_peek("expected `,` or `}`"), -1;
  }
  if (c == '}') return fail_peek("trailing comma"), -1;
  if (c < 0) return fail_peek("EOF while parsing a value"), -1;
  if (c != '"') return fail_peek("key must be a string"), -1;
  eat();
  return read_string_view(key, key_scratch_) ? 1 : -1;
}

void Reader::settle_object_end() {
  if (peek() == '}') eat();
}

bool Reader::end_array() {
  const int c = peek();
  if (c == ']') {
    eat();
    return true;
  }
  if (c == ',') {
    eat();
    return fail_peek(peek() == ']' ? "trailing comma" : "trailing characters");
  }
  if (c < 0) return fail_peek("EOF while parsing a list");
  return fail_peek("trailing characters");
}

bool Reader::end_of_body() {
  if (peek() >= 0) return fail_peek("trailing characters");
  return true;
}

}  // namespace corv::json
