#pragma once

#include <string>
#include <string_view>

#include "util/time.hpp"

namespace corv {

// How long ago an RFC 3339 instant was: "{}d {}h ago", "{}h {}m ago" or "{}m ago"; a future
// instant gives negative minutes only; a text that is not RFC 3339 with an offset gives
// "unknown age".
std::string format_age(std::string_view timestamp, Instant now);
std::string format_age(std::string_view timestamp);

}  // namespace corv
