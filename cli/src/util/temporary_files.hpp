#pragma once
// Files that must not outlive an interrupted save (one may hold the API key): the end of the
// process by a signal removes every registered path before it exits.

#include <string>

namespace corv {

// A registered folder goes too, after the paths registered since it.
void register_temporary_file(const std::string& path);
void unregister_temporary_file(const std::string& path);

// Removes every registered path, newest first, and forgets them. Takes the registry's lock: for
// the end on the watcher's thread, not for a signal handler.
void remove_temporary_files();

}  // namespace corv
