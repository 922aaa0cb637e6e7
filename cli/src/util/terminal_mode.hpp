#pragma once
// The terminal mode a prompt changed, kept in one process-wide slot so that every way out of the
// program (the prompt's end, the signal watcher, a process replacement) puts it back.

#include <termios.h>

namespace corv {

// Saves the mode of `fd` (a terminal) into the slot and registers the signal watcher's restore.
// Returns false, with errno set, when the mode cannot be read.
bool save_terminal_mode(int fd);

// Puts the saved mode back and shows the cursor on standard error, then empties the slot. Does
// nothing when the slot is empty.
void restore_saved_terminal_mode();

// The same, but the slot stays: the process is about to stop and will take the terminal over
// again when it continues.
void apply_saved_terminal_mode();

// Sets `fd`'s mode only while we are in its terminal's foreground: from the background the call
// would stop the process (SIGTTOU) or change the mode under the shell. Returns whether it did.
bool set_mode_in_foreground(int fd, const struct termios& mode);

}  // namespace corv
