#pragma once
// The keys with which a terminal raises signals while its ISIG is on. A question turns ISIG off and
// reads them as keys, so that the terminal is back as it was before anything in cv's job acts on
// the signal: the kernel would signal every process of the job at once, and a shell that sees one
// of them stop or end takes the terminal back while cv still has it in its own mode.

#include <termios.h>

#include <optional>

namespace corv {

struct SignalKeys {
  std::optional<unsigned char> interrupt;  // VINTR
  std::optional<unsigned char> quit;       // VQUIT
  std::optional<unsigned char> suspend;    // VSUSP
};

// Takes the signal keys of `mode` (a disabled one is none) and turns its ISIG off.
SignalKeys take_signal_keys(struct termios& mode);

// Ends the run as the terminal's interrupt or quit would have, the terminal put back first: ends
// the open lines, puts the saved mode back (undoing what its holder turned on), then sends
// `number` to cv's process group; on a terminal that is not cv's controlling one, to cv alone (the
// kernel would signal another session's group there). The calling thread then waits for the end
// and never reads again. Returns when the signal would not end cv: false having done nothing when
// cv ignores it (the key is dropped, as the signal would be), true having sent it when a handler
// of the host's takes it (the question goes on, as it would after the terminal's own signal).
bool end_as_the_terminal_would(int number);

}  // namespace corv
