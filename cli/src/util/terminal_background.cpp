#include "util/terminal_background.hpp"

#include <unistd.h>

namespace corv {

bool in_terminal_background(int fd) {
  // Fails (ENOTTY) on a terminal that is not the controlling one.
  const pid_t foreground = ::tcgetpgrp(fd);
  return foreground >= 0 && foreground != ::getpgrp();
}

}  // namespace corv
