#pragma once
// The terminal mode a prompt changed, kept in one process-wide slot so that every way out of a
// prompt (its end, a stop by Ctrl-Z, the signal watcher's end, a process replacement) puts it
// back. The mode goes back unless the terminal is cv's controlling terminal and cv is in its
// background: the shell has the terminal then, with a mode of its own. A terminal that is not the
// controlling one (cv started under `setsid` or `su -c`) has no job control: it always gets it.

#include <termios.h>

#include <optional>

namespace corv {

// Saves the mode of `fd` (a terminal) into the slot and registers the signal watcher's restore,
// which also shows the cursor when the mode's holder may have hidden it (a prompt; a line read
// never does). Returns false, with errno set, when the mode cannot be read.
bool save_terminal_mode(int fd, bool hides_cursor = true);

// Empties the slot and unregisters the watcher's restore, then puts the saved mode back and, if
// it could, shows the cursor on standard error. Does nothing when the slot is empty.
void restore_saved_terminal_mode();

// The same without showing the cursor: for a wait that never hid it (a line read).
void release_saved_terminal_mode();

// As `restore_saved_terminal_mode`, but the slot and the watcher's restore stay: the process is
// about to stop, and the prompt takes the terminal over again when it continues.
void apply_saved_terminal_mode();

// Sets `fd`'s mode unless we are in its terminal's background: from there the call would stop the
// process (SIGTTOU) or change the mode under the shell. Returns whether it did.
bool set_mode_in_foreground(int fd, const struct termios& mode);

// The interrupt key of `mode` (its VINTR), if it has one.
std::optional<unsigned char> interrupt_key(const struct termios& mode);

// The interrupt key read as a byte on a terminal without job control: ends the run exactly as the
// terminal's SIGINT would, through the signal watcher (the mode and cursor go back, status 130).
// The calling thread then waits for the end and never reads again. Returns only when SIGINT is
// ignored (the caller ignored it when the run began): the key is dropped then, as the signal is.
void interrupt_as_the_terminal_would();

}  // namespace corv
