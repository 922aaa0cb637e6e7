#pragma once
// The terminal mode a prompt changed, kept in one process-wide slot so that every way out of a
// prompt (its end, a stop by Ctrl-Z, the signal watcher's end, a process replacement) puts it
// back. The mode goes back unless the terminal is cv's controlling terminal and cv is in its
// background: the shell has the terminal then, with a mode of its own. A terminal that is not the
// controlling one (cv started under `setsid` or `su -c`) has no job control: it always gets it.

#include <termios.h>

#include <string_view>

namespace corv {

// Saves the mode of `fd` (a terminal) into the slot and registers the signal watcher's restore.
// `undo` is what the mode's holder turned on beyond the mode (the codes that show the cursor it
// hid, that end bracketed paste; none for a line read), written to standard error's terminal
// wherever the mode goes back. A string literal: the slot keeps the view. Returns false, with
// errno set, when the mode cannot be read.
bool save_terminal_mode(int fd, std::string_view undo);

// Empties the slot and unregisters the watcher's restore, then puts the saved mode back and, if
// it could, writes its holder's undo codes on standard error. Does nothing when the slot is empty.
void restore_saved_terminal_mode();

// As `restore_saved_terminal_mode`, but the slot and the watcher's restore stay: the process is
// about to stop, and the prompt takes the terminal over again when it continues.
void apply_saved_terminal_mode();

// Sets `fd`'s mode unless we are in its terminal's background: from there the call would stop the
// process (SIGTTOU) or change the mode under the shell. `when` is tcsetattr's: TCSAFLUSH also
// discards what the terminal queued, in the same step. Returns whether it did.
bool set_mode_in_foreground(int fd, const struct termios& mode, int when = TCSANOW);

}  // namespace corv
