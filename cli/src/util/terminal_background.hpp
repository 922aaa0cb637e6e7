#pragma once
// Whether a terminal's foreground is another process group's. Kept below terminal/: the output
// writer asks it before an end writes its codes.

namespace corv {

// Whether `fd` is cv's controlling terminal while another process group has its foreground: a
// job-control shell has the terminal then, with a mode and lines of its own. A terminal that is
// not the controlling one has no job control, and is never in the background. Async-signal-safe.
bool in_terminal_background(int fd);

}  // namespace corv
