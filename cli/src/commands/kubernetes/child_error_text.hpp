#pragma once
// What of a child's standard error may be shown: kubectl prints the entries of a file it refuses
// (tokens and client keys included) after the reason, so only one line goes out, cut before
// such a dump.

#include <string>
#include <string_view>

namespace corv {

// kubectl's first line ("error: error loading config file ...: <fault>").
std::string kubectl_error_text(std::string_view err);

// ssh's last line: the fault it ended with, after any warnings about known hosts.
std::string ssh_error_text(std::string_view err);

// One of the lines above as a terminal may show it: its control characters escaped, its
// terminator kept as "\n" (a "\r\n" is one terminator). A remote host or an API server wrote it.
std::string shown_line(std::string_view line);

}  // namespace corv
