/*
 * Renders a reader error for people, appending line and column unless the line is 0, and as a
 * debug form with the message quoted.
 */
#include "json/error.hpp"

#include <fmt/format.h>

#include "json/escape.hpp"

namespace corv::json {

std::string display_text(const Error& error) {
  if (error.line == 0) return error.message;
  return fmt::format("{} at line {} column {}", error.message, error.line, error.column);
}

std::string debug_text(const Error& error) {
  return fmt::format("Error({}, line: {}, column: {})", debug_quoted(error.message), error.line,
                     error.column);
}

}  // namespace corv::json
