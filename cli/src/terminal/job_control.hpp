#pragma once
// Where cv stands in its terminal's job control: whether another process group has the
// terminal's foreground, whether the terminal has job control for cv at all, and whether cv's
// process group is orphaned, as the kernel means it: no member has a parent in another process
// group of the same session. No shell can bring such a group to the foreground of its terminal
// again (`fg` is a shell's, and its shell is gone).

#include <sys/types.h>

#include <optional>
#include <string_view>

// in_terminal_background: in util/, since the output writer asks it too.
#include "util/terminal_background.hpp"

namespace corv {

// Whether `fd` is a terminal but not cv's controlling terminal (cv started under `setsid` or
// `su -c`): no job control there, and the keys that raise signals (ISIG) would signal the process
// group in its foreground, another session's, not cv.
bool terminal_without_job_control(int fd);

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

// Reads them from /proc/<pid>/stat; none when the process cannot be looked at.
std::optional<ProcessPlace> read_process_place(pid_t pid);

// True only when /proc shows the group orphaned: a member whose parent cannot be looked at keeps
// it counted as held, so that what cannot be seen never fails a wait. Reads /proc for the parent,
// then for the member that tied the group to the session at the last look, and only when neither
// ties it now, once for every process: for a prompt waiting in the background, not for every
// tick of a wait.
bool process_group_orphaned();

}  // namespace corv
