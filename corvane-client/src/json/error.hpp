#pragma once
// The reader's failure: a message and the place where it was found.

#include <cstddef>
#include <string>

namespace corv::json {

struct Error {
  std::string message;
  // Line 0 and column 0 when the failure was made from a message alone (no body position).
  std::size_t line = 0;
  std::size_t column = 0;

  bool operator==(const Error&) const = default;
};

// "{} at line {} column {}", or the bare message when there is no position.
std::string display_text(const Error& error);

// Error("…", line: {}, column: {})
std::string debug_text(const Error& error);

}  // namespace corv::json
