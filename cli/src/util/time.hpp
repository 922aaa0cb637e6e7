#pragma once
// Instants, a strict RFC 3339 reader and the current time, which tests can pin.

#include <compare>
#include <cstdint>
#include <optional>
#include <string_view>

namespace corv {

// A point in time as seconds since 1970-01-01T00:00:00Z plus nanoseconds. Seconds and
// nanoseconds are kept apart so that every year from 0000 to 9999 fits without overflow.
struct Instant {
  std::int64_t seconds = 0;
  std::uint32_t nanos = 0;  // 0 to 999'999'999

  auto operator<=>(const Instant&) const = default;
};

// Reads "YYYY-MM-DDTHH:MM:SS[.fraction](Z|±HH:MM)". The separator may be "T" or "t", the zone
// "Z" or "z"; the offset is required. Any number of fraction digits is accepted (beyond nine they
// are dropped). Second 60 (a leap second) is taken as the first second of the next minute.
// Anything else, including out-of-range fields and trailing text, gives none.
std::optional<Instant> parse_rfc3339(std::string_view text);

// Whole seconds from `from` to `to`, truncated toward zero (negative when `to` is earlier).
std::int64_t whole_seconds_between(Instant from, Instant to);

// The current UTC time: the system clock, or the instant a FixedClock pins.
Instant now_utc();

// Pins now_utc() for its lifetime (tests). Not meant to be nested across threads.
class FixedClock {
 public:
  explicit FixedClock(Instant now);
  ~FixedClock();
  FixedClock(const FixedClock&) = delete;
  FixedClock& operator=(const FixedClock&) = delete;

 private:
  std::optional<Instant> previous_;
};

}  // namespace corv
