/*
 * Turns an RFC 3339 timestamp into a short age relative to a given instant, or to the current UTC
 * clock in the one-argument form. The span's size picks days and hours, hours and minutes, or
 * minutes alone.
 */
#include "output/age.hpp"

#include <fmt/compile.h>

#include <cstdint>

namespace corv {

std::string format_age(std::string_view timestamp, Instant now) {
  const std::optional<Instant> created = parse_rfc3339(timestamp);
  if (!created) return "unknown age";
  const std::int64_t s = whole_seconds_between(*created, now);
  if (s < 0) {
    // A clock ahead of ours: only the minutes within the hour are shown, negated.
    return fmt::format(FMT_COMPILE("{}m ago"), -((-s / 60) % 60));
  }
  const std::int64_t days = s / 86400;
  const std::int64_t hours = (s / 3600) % 24;
  const std::int64_t minutes = (s / 60) % 60;
  // This case covers one whole day and up. For example, 90061 seconds gives 1 day, hour 25 % 24 =
  // 1 and minute 1501 % 60 = 1, so it prints "1d 1h ago".
  if (s > 86399) return fmt::format(FMT_COMPILE("{}d {}h ago"), days, hours);
  if (hours != 0) return fmt::format(FMT_COMPILE("{}h {}m ago"), hours, minutes);
  return fmt::format(FMT_COMPILE("{}m ago"), minutes);
}

std::string format_age(std::string_view timestamp) { return format_age(timestamp, now_utc()); }

}  // namespace corv
