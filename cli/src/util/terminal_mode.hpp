#pragma once
// The terminal mode a prompt changed, kept in one process-wide slot so that every way out of the
// program (the prompt's end, the signal watcher, a process replacement) puts it back.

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

}  // namespace corv
