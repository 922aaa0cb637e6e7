#pragma once
// Whether cv's process group is orphaned, as the kernel means it: no member has a parent in
// another process group of the same session. No shell can bring such a group to the foreground of
// its terminal again (`fg` is a shell's, and its shell is gone).

#include <sys/types.h>

#include <optional>
#include <string_view>

namespace corv {

// The fields of /proc/<pid>/stat that say where a process stands in job control.
struct ProcessPlace {
  char state = '?';
  pid_t parent = 0;
  pid_t group = 0;
  pid_t session = 0;
};

// Reads them from the text of a stat file; the command name in parentheses may itself hold
// parentheses and spaces, so the fields are taken after the last ')'.
std::optional<ProcessPlace> parse_process_place(std::string_view stat);

// True only when /proc shows the group orphaned: a member whose parent cannot be looked at keeps
// it counted as held, so that what cannot be seen never fails a wait. Reads /proc, once for the
// parent and, when that parent is no link to the session, once for every process: for a prompt
// waiting in the background, not for every tick of a wait.
bool process_group_orphaned();

}  // namespace corv
