/*
 * Parses RFC 3339 text field by field with FieldReader, checking each range. It then converts the
 * date to a day count and subtracts the offset to give an Instant. now_utc reads the system clock
 * unless a FixedClock has pinned an instant. The pin lives in pinned_now under clock_mutex, and
 * clock_pinned lets unpinned calls skip the lock. FixedClock restores the previous pin when
 * destroyed, so pins undo in stack order.
 */
#include "util/time.hpp"

#include <atomic>
#include <chrono>
#include <mutex>

#include "fork_guard.hpp"

namespace corv {

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's algorithm).
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) {
  // Years start in March here, so January and February count in the previous year and a leap day
  // is the year's last. Trace for 1970-01-01: year 1969, era 4, year_of_era 369, day_of_year 306,
  // day_of_era 135080, and 584388 + 135080 − 719468 = 0.
  year -= month <= 2 ? 1 : 0;
  // Floors the division for negative years, so years −400 to −1 fall in era −1.
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const auto year_of_era = static_cast<unsigned>(year - era * 400);
  // Months are counted from March as 0. The expression (153·m + 2) / 5 gives the days before month
  // m; for April, m = 1 gives 31.
  const unsigned day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + static_cast<std::int64_t>(day_of_era) - 719468;
}

bool is_leap_year(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

unsigned days_in_month(int year, unsigned month) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Expects month 1 to 12; the parser checks the month before calling.
  return month == 2 && is_leap_year(year) ? 29 : kDays[month - 1];
}

// A cursor over the text that reads fixed-width decimal fields and literal characters.
class FieldReader {
 public:
  explicit FieldReader(std::string_view text) : text_(text) {}

  std::optional<int> digits(std::size_t count) {
    // pos_ never passes the end, so the subtraction cannot wrap. On failure the cursor does not
    // move.
    if (text_.size() - pos_ < count) return std::nullopt;
    int value = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const char c = text_[pos_ + i];
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + (c - '0');
    }
    pos_ += count;
    return value;
  }

  bool literal(char expected) {
    return take_if([&](char c) { return c == expected; });
  }

  template <class Pred>
  bool take_if(Pred pred) {
    if (pos_ < text_.size() && pred(text_[pos_])) {
      ++pos_;
      return true;
    }
    return false;
  }

  // Valid only right after a successful take: it returns the character just consumed.
  char last() const { return text_[pos_ - 1]; }
  bool at_end() const { return pos_ == text_.size(); }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::mutex clock_mutex;
const bool clock_guarded = (guard_across_fork(clock_mutex), true);
std::optional<Instant> pinned_now;
std::atomic<bool> clock_pinned{false};

}  // namespace

std::optional<Instant> parse_rfc3339(std::string_view text) {
  FieldReader in(text);
  const auto year = in.digits(4);
  if (!year || !in.literal('-')) return std::nullopt;
  const auto month = in.digits(2);
  if (!month || *month < 1 || *month > 12 || !in.literal('-')) return std::nullopt;
  const auto day = in.digits(2);
  if (!day || *day < 1 || static_cast<unsigned>(*day) > days_in_month(*year, *month)) {
    return std::nullopt;
  }
  if (!in.take_if([](char c) { return c == 'T' || c == 't'; })) return std::nullopt;
  const auto hour = in.digits(2);
  if (!hour || *hour > 23 || !in.literal(':')) return std::nullopt;
  const auto minute = in.digits(2);
  if (!minute || *minute > 59 || !in.literal(':')) return std::nullopt;
  const auto second = in.digits(2);
  // Second 60 is added as 60 seconds, so 23:59:60Z lands on the next day's 00:00:00Z.
  if (!second || *second > 60) return std::nullopt;

  std::uint32_t nanos = 0;
  if (in.literal('.')) {
    int count = 0;
    while (in.take_if(is_digit)) {
      // Digits beyond the ninth are consumed but dropped.
      if (count < 9) nanos = nanos * 10 + static_cast<std::uint32_t>(in.last() - '0');
      ++count;
    }
    if (count == 0) return std::nullopt;
    // Scales up to nanoseconds: ".123" gives 123, then times 10⁶ gives 123000000.
    for (; count < 9; ++count) nanos *= 10;
  }

  std::int64_t offset_seconds = 0;
  if (!in.take_if([](char c) { return c == 'Z' || c == 'z'; })) {
    if (!in.take_if([](char c) { return c == '+' || c == '-'; })) return std::nullopt;
    // The sign that take_if just consumed.
    const bool negative = in.last() == '-';
    const auto offset_hours = in.digits(2);
    if (!offset_hours || *offset_hours > 23 || !in.literal(':')) return std::nullopt;
    const auto offset_minutes = in.digits(2);
    if (!offset_minutes || *offset_minutes > 59) return std::nullopt;
    // Subtracting the offset gives UTC: 12:00+02:00 becomes 10:00Z.
    offset_seconds = (*offset_hours * 3600 + *offset_minutes * 60) * (negative ? -1 : 1);
  }
  if (!in.at_end()) return std::nullopt;

  const std::int64_t days = days_from_civil(*year, *month, *day);
  const std::int64_t local = days * 86400 + *hour * 3600 + *minute * 60 + *second;
  return Instant{local - offset_seconds, nanos};
}

std::int64_t whole_seconds_between(Instant from, Instant to) {
  std::int64_t seconds = to.seconds - from.seconds;
  const std::int64_t nanos =
      static_cast<std::int64_t>(to.nanos) - static_cast<std::int64_t>(from.nanos);
  // Truncates toward zero. From {0, 900 ms} to {2, 100 ms} the difference is 1.2 s, so 2 becomes
  // 1.
  if (seconds > 0 && nanos < 0) --seconds;
  if (seconds < 0 && nanos > 0) ++seconds;
  return seconds;
}

Instant now_utc() {
  // The acquire pairs with FixedClock's release. The lock is still taken because the pin may be
  // cleared after the check; an empty pin falls through to the system clock.
  if (clock_pinned.load(std::memory_order_acquire)) {
    std::lock_guard lock(clock_mutex);
    if (pinned_now) return *pinned_now;
  }
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  // Floors rather than truncates, so nanos stays between 0 and 999999999 for times before 1970.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(since_epoch);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - seconds);
  return Instant{seconds.count(), static_cast<std::uint32_t>(nanos.count())};
}

FixedClock::FixedClock(Instant now) {
  std::lock_guard lock(clock_mutex);
  // Keeps any outer pin so that the destructor can put it back.
  previous_ = pinned_now;
  pinned_now = now;
  clock_pinned.store(true, std::memory_order_release);
}

FixedClock::~FixedClock() {
  std::lock_guard lock(clock_mutex);
  pinned_now = previous_;
  // The flag drops only when no outer pin remains.
  clock_pinned.store(pinned_now.has_value(), std::memory_order_release);
}

}  // namespace corv
