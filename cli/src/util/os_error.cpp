/*
 * Formats an error number as the system's message followed by the number.
 */
#include "util/os_error.hpp"

#include <fmt/core.h>

#include <system_error>

namespace corv {

std::string os_error_text(int error) {
  return fmt::format("{} (os error {})", std::system_category().message(error), error);
}

}  // namespace corv
