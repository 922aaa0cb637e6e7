#pragma once

namespace corv {

// Installs the process-wide logger from CORVANE_CLI_LOG (default "warn") and
// CORVANE_CLI_LOG_STYLE ("always", "never", otherwise colour when standard error is a
// terminal). The first call in a process wins; later calls change nothing and print nothing.
void init_logging();

}  // namespace corv
