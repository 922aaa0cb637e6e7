#pragma once
// The terminal mode a prompt changed, kept in one process-wide slot so that every way out of a
// prompt (its end, a stop by Ctrl-Z, the signal watcher's end, a process replacement) puts it
// back. The mode goes back only from the terminal's foreground: in the background the shell has
// the terminal, with a mode of its own.

#include <termios.h>

namespace corv {

// Saves the mode of `fd` (a terminal) into the slot and registers the signal watcher's restore.
// Returns false, with errno set, when the mode cannot be read.
bool save_terminal_mode(int fd);

// Empties the slot and unregisters the watcher's restore, then puts the saved mode back and, if
// it could, shows the cursor on standard error. Does nothing when the slot is empty.
void restore_saved_terminal_mode();

// The same, but the slot and the watcher's restore stay: the process is about to stop, and the
// prompt takes the terminal over again when it continues.
void apply_saved_terminal_mode();

// Sets `fd`'s mode only while we are in its terminal's foreground: from the background the call
// would stop the process (SIGTTOU) or change the mode under the shell. Returns whether it did.
bool set_mode_in_foreground(int fd, const struct termios& mode);

}  // namespace corv
