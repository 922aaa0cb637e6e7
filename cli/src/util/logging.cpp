/*
 * Builds the logger settings from the environment and installs them once per process.
 */
#include "util/logging.hpp"

#include <unistd.h>

#include "log/log.hpp"
#include "util/env.hpp"
#include "util/output.hpp"

namespace corv {

void init_logging() {
  if (log::installed()) return;
  log::Settings settings;
  // An unset or non-UTF-8 variable falls back to "warn"; each problem the parser reports is
  // printed as a warning.
  const std::string spec = env_var("CORVANE_CLI_LOG").value_or("warn");
  settings.filter = log::parse_filter(
      spec, [](std::string_view problem) { print_err("warning: {}, ignoring it\n", problem); });
  const auto style = env_var("CORVANE_CLI_LOG_STYLE");
  // Comparing the optional with a string is false when the variable is unset, so that case falls
  // through to the terminal check.
  if (style == "always") {
    settings.colour = true;
  } else if (style == "never") {
    settings.colour = false;
  } else {
    settings.colour = ::isatty(STDERR_FILENO) == 1;
  }
  settings.sink = [](std::string_view line) { write_err(line); };
  log::install(std::move(settings));
}

}  // namespace corv
