#include "cli/value_readers.hpp"

#include <locale.h>
#include <stdlib.h>

#include <array>
#include <cctype>
#include <cmath>
#include <limits>

#include "cli/cli.hpp"

namespace corv {

namespace {

struct StatusFilterText {
  std::string_view name;
  std::string_view bid_status;
};

// Four are the service's bid status spellings, six are sent in lower case as they stand.
constexpr std::array<StatusFilterText, 10> kStatusFilters{{
    {"allocated", "Allocated"},
    {"pending", "pending"},
    {"open", "Open"},
    {"starting", "starting"},
    {"running", "running"},
    {"paused", "Paused"},
    {"preempting", "Preempting"},
    {"completed", "completed"},
    {"failed", "failed"},
    {"cancelled", "cancelled"},
}};

}  // namespace

std::string_view status_filter_name(StatusFilter filter) {
  return kStatusFilters[static_cast<std::size_t>(filter)].name;
}

std::string_view bid_status_text(std::optional<StatusFilter> filter) {
  if (!filter) return {};
  return kStatusFilters[static_cast<std::size_t>(*filter)].bid_status;
}

namespace cli {

std::vector<std::string> status_filter_names() {
  std::vector<std::string> names;
  for (const StatusFilterText& f : kStatusFilters) names.emplace_back(f.name);
  return names;
}

Result<std::int32_t, std::string> parse_int32(std::string_view word) {
  if (word.empty()) return Err{std::string("cannot parse integer from empty string")};
  std::string_view digits = word;
  const bool negative = word[0] == '-';
  if (word[0] == '+' || word[0] == '-') digits.remove_prefix(1);
  if (digits.empty()) return Err{std::string("invalid digit found in string")};
  // Read as a 64-bit number first, the digit check of each character before its overflow.
  std::int64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return Err{std::string("invalid digit found in string")};
    const int digit = c - '0';
    if (negative) {
      if (value < (std::numeric_limits<std::int64_t>::min() + digit) / 10) {
        return Err{std::string("number too small to fit in target type")};
      }
      value = value * 10 - digit;
    } else {
      if (value > (std::numeric_limits<std::int64_t>::max() - digit) / 10) {
        return Err{std::string("number too large to fit in target type")};
      }
      value = value * 10 + digit;
    }
  }
  if (value < std::numeric_limits<std::int32_t>::min() ||
      value > std::numeric_limits<std::int32_t>::max()) {
    return Err{std::string(word) + " is not in -2147483648..=2147483647"};
  }
  return static_cast<std::int32_t>(value);
}

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != b[i]) return false;
  }
  return true;
}

// Decimal notation only: sign, digits with an optional point (at least one digit), optional
// exponent; or inf, infinity, nan in any case. No white space, no hexadecimal.
bool is_decimal_float(std::string_view text) {
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) text.remove_prefix(1);
  if (equals_ignoring_case(text, "inf") || equals_ignoring_case(text, "infinity") ||
      equals_ignoring_case(text, "nan")) {
    return true;
  }
  std::size_t i = 0;
  std::size_t digits = 0;
  while (i < text.size() && is_digit(text[i])) ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && is_digit(text[i])) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t exponent_digits = 0;
    while (i < text.size() && is_digit(text[i])) ++i, ++exponent_digits;
    if (exponent_digits == 0) return false;
  }
  return i == text.size();
}

}  // namespace

Result<double, std::string> parse_price(std::string_view word) {
  std::string_view number = word;
  if (!number.empty() && number.front() == '$') number.remove_prefix(1);
  if (number.empty()) return Err{std::string("cannot parse float from empty string")};
  if (!is_decimal_float(number)) return Err{std::string("invalid float literal")};
  // The C locale: the host process may have set another decimal point.
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t{});
  const std::string text(number);
  const double price = strtod_l(text.c_str(), nullptr, c_locale);
  // NaN and infinity (also an overflowing exponent) would reach the service as "$nan" / "$inf".
  if (!std::isfinite(price)) return Err{std::string("not a finite number")};
  return price;
}

Result<Value, std::string> read_int32(std::string_view word) {
  auto parsed = parse_int32(word);
  if (!parsed) return Err{std::move(parsed).error()};
  return Value{*parsed};
}

Result<Value, std::string> read_price(std::string_view word) {
  auto parsed = parse_price(word);
  if (!parsed) return Err{std::move(parsed).error()};
  return Value{*parsed};
}

}  // namespace cli
}  // namespace corv
