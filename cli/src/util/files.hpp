#pragma once
// Files the program reads whole or replaces whole: bounded reads, and replacement through a
// temporary file so that a crash or a failed write never leaves the old file truncated.

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace corv::files {

// True when something is at `path` (links followed).
bool path_exists(const std::string& path);

// "<path>: <the system's text for error>", the form of a failure on one path.
CliError path_error(std::string_view path, int error);

// Reads a regular file whole. Fails for a directory, a device or pipe (without blocking on
// it), a file larger than `max_bytes`, or any system error; the message names the reason.
CliResult<std::string> read_file(const std::string& path, size_t max_bytes);

// Creates `dir` and every missing ancestor with permission bits 0777 (before the file-creation
// mask). Existing directories are fine; an empty `dir` means the current directory.
CliResult<Unit> create_directories(const std::string& dir);

// The directory part of `path`: "" for a bare file name, "/" for a file in the root.
std::string parent_directory(const std::string& path);

// Follows the symbolic links at the last component of `path` to the name of the file they
// lead to, which need not exist yet. Relative links are taken from the link's own directory.
CliResult<std::string> resolve_symlinks(const std::string& path);

// The step at which a replacement failed: before any content went out (the new file could not
// be made), or while writing it into place. The target is unchanged after either.
enum class ReplaceStep { create, write };

struct ReplaceError {
  ReplaceStep step;
  CliError cause;
  int error;  // the system's error number of the call that failed
};

// The system calls a replacement writes through; tests substitute failing ones.
struct WriteCalls {
  std::function<ssize_t(int, const void*, size_t)> write;
  std::function<int(int)> fsync;
  std::function<int(const char*, const char*)> rename;

  static WriteCalls system();
};

// Replaces the content of `path` with `content`: a temporary file beside the target, created
// exclusively with mode 0600, written, flushed to disk, given the old file's mode when there
// was one, and renamed over the target. A symbolic link at `path` is written through to the
// file it names. On failure the temporary file is removed and the target left as it was.
// A target that exists and is not a regular file (a device), or that cannot be renamed over
// (EBUSY for a bind mount, EXDEV), is written in place instead.
Result<Unit, ReplaceError> replace_file(const std::string& path, std::string_view content,
                                        const WriteCalls& calls = WriteCalls::system());

// Creates `path` with `content` and permission bits `mode`, never replacing anything there (a
// link included). Fails with the system's error number (EEXIST when the name is taken); a file
// that could not be written whole is removed.
Result<Unit, int> create_new_file(const std::string& path, std::string_view content, mode_t mode);

}  // namespace corv::files
