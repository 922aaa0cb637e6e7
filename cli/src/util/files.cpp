/*
 * Reads files whole with a size bound and replaces them through a temporary file beside the
 * target. replace_file first follows links, writes in place when the target is not a regular file,
 * and otherwise creates an exclusive temporary, copies the old owner and mode, writes through the
 * WriteCalls, syncs, closes and renames, then syncs the directory. TempFile ties the temporary to
 * scope: it registers the file so an end by a signal can remove it, and it unlinks it on every
 * early return until keep() runs after the rename. Failures of a replacement carry their step and
 * errno in a ReplaceError.
 */
#include "util/files.hpp"

#include <fcntl.h>
#include <fmt/core.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <system_error>

#include "util/os_error.hpp"
#include "util/temporary_files.hpp"

namespace corv::files {

namespace {

std::string os_error(int error) { return os_error_text(error); }

// The message reads "<what> <path>: <os text>", for example "cannot open /x: No such file or
// directory (os error 2)".
Err<CliError> fail(std::string_view what, const std::string& path, int error) {
  return cli_error(fmt::format("{} {}: {}", what, path, os_error(error)));
}

Err<ReplaceError> replace_failure(ReplaceStep step, std::string_view what, const std::string& path,
                                  int error) {
  // Keeps the raw error number beside the message so that callers can branch on it.
  return Err{ReplaceError{step, fail(what, path, error).error, error}};
}

Err<ReplaceError> create_failure(std::string_view what, const std::string& path, int error) {
  return replace_failure(ReplaceStep::create, what, path, error);
}

Err<ReplaceError> write_failure(std::string_view what, const std::string& path, int error) {
  return replace_failure(ReplaceStep::write, what, path, error);
}

// Everything after the last '/'; "dir/" gives "", which replace_file rejects as a directory.
std::string base_name(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string join(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  // Adds a separator only when dir lacks a trailing one, so "/" and "a" give "/a".
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

// Closes the descriptor and removes the temporary file unless the rename took it.
class TempFile {
 public:
  // Registered while it exists: an end by a signal must not leave it behind.
  TempFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {
    register_temporary_file(path_);
  }
  // Closes only if close() has not run, and unlinks only if keep() has not cleared the path.
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) {
      ::unlink(path_.c_str());
      unregister_temporary_file(path_);
    }
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  // Marks the descriptor closed even when close fails, so the destructor never closes it a second
  // time.
  int close() {
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }
  // After the rename the path names the target itself, so clearing it stops the destructor from
  // unlinking the new file.
  void keep() {
    unregister_temporary_file(path_);
    path_.clear();
  }

 private:
  int fd_;
  std::string path_;
};

// Creates "<dir>/.<name>.<random>.tmp" exclusively, never following a link planted there.
Result<int, int> create_temp(const std::string& dir, const std::string& name, std::string& path) {
  std::random_device seed;
  // Mixes the process id into the high bits so that two processes seeded alike still draw
  // different names.
  std::mt19937_64 rng(seed() ^ (static_cast<uint64_t>(::getpid()) << 32));
  // Up to 16 names are tried; only EEXIST leads to another try, and any other error ends at once.
  for (int attempt = 0; attempt < 16; ++attempt) {
    path = join(dir, fmt::format(".{}.{:016x}.tmp", name, rng()));
    // Mode 0600 keeps other users out until the old mode is copied onto the file.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) return fd;
    if (errno != EEXIST) return Err{errno};
  }
  // All 16 names were taken.
  return Err{EEXIST};
}

bool write_all(const WriteCalls& calls, int fd, std::string_view content) {
  while (!content.empty()) {
    const ssize_t n = calls.write(fd, content.data(), content.size());
    // An interrupted write is retried with the same remainder.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write of zero bytes would loop forever, so it ends as EIO and leaves errno naming a
      // failure.
      if (n == 0) errno = EIO;
      return false;
    }
    // A partial write advances by the count actually written.
    content.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Writes `content` into the existing `target` itself, as a plain write would: for what cannot
// be renamed over (a device, a bind-mounted file).
Result<Unit, ReplaceError> write_in_place(const std::string& target, std::string_view content,
                                          const WriteCalls& calls) {
  // Non-blocking open, so that a pipe without a reader cannot hang us; the writes block.
  const int fd = ::open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  // A failed open counts as the create step, since nothing has been written yet.
  if (fd < 0) return create_failure("cannot open", target, errno);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  if (!write_all(calls, fd, content)) {
    return write_failure("cannot write", target, errno);
  }
  struct stat st;
  // Devices and pipes take no sync; a regular file must reach the disk.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && calls.fsync(fd) != 0) {
    return write_failure("cannot sync", target, errno);
  }
  return Unit{};
}

// resolve_symlinks, failing at the step before anything is created.
Result<std::string, ReplaceError> follow_links(const std::string& path) {
  std::string current = path;
  // At most 40 hops are taken; a longer chain is reported as ELOOP.
  for (int hop = 0; hop < 40; ++hop) {
    struct stat st;
    // Stops at the first name that is not a link, including one that does not exist, so a missing
    // final target comes back as is, to be created.
    if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
    // Sizes the buffer from the link's st_size (4096 when that is 0) plus one byte.
    std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 4096) + 1, '\0');
    const ssize_t n = ::readlink(current.c_str(), target.data(), target.size());
    if (n < 0) return create_failure("cannot read link", current, errno);
    target.resize(static_cast<size_t>(n));
    // An absolute target replaces the path, and a relative one is taken from the link's directory:
    // "/etc/a" pointing at "b" gives "/etc/b".
    current = target.front() == '/' ? target : join(parent_directory(current), target);
  }
  return create_failure("cannot follow", path, ELOOP);
}

}  // namespace

bool path_exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

CliError path_error(std::string_view path, int error) {
  return CliError(fmt::format("{}: {}", path, os_error(error)));
}

CliResult<std::string> read_file(const std::string& path, size_t max_bytes) {
  // Non-blocking, so that a pipe at the path cannot hang the open.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return fail("cannot open", path, errno);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st;
  if (::fstat(fd, &st) != 0) return fail("cannot read", path, errno);
  if (S_ISDIR(st.st_mode)) return fail("cannot read", path, EISDIR);
  // A pipe or device is refused here, after the non-blocking open and before any read.
  if (!S_ISREG(st.st_mode)) return cli_error(fmt::format("{} is not a regular file", path));
  // The size from fstat fails fast; the read loop checks again because the file can grow between
  // the fstat and the reads.
  if (static_cast<uint64_t>(st.st_size) > max_bytes) {
    return cli_error(fmt::format("{} is larger than {} bytes", path, max_bytes));
  }
  std::string content;
  content.reserve(static_cast<size_t>(st.st_size));
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("cannot read", path, errno);
    if (n == 0) break;
    // Fails as soon as the running total would pass max_bytes: with a limit of 10, 8 bytes read
    // and 4 more arriving, it stops.
    if (content.size() + static_cast<size_t>(n) > max_bytes) {
      return cli_error(fmt::format("{} is larger than {} bytes", path, max_bytes));
    }
    content.append(buffer, static_cast<size_t>(n));
  }
  return content;
}

// "a" gives "", "/a" gives "/", and "a/b/c" gives "a/b".
std::string parent_directory(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return std::string();
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

CliResult<Unit> create_directories(const std::string& dir) {
  if (dir.empty()) return Unit{};
  size_t pos = 0;
  while (pos != std::string::npos) {
    // Visits each prefix ending before a '/', then the whole path: "a/b/c" tries "a", "a/b" and
    // "a/b/c"; the search starts at pos + 1, so a leading '/' never yields the root as a prefix.
    pos = dir.find('/', pos + 1);
    const std::string prefix = dir.substr(0, pos);
    // Skips empty prefixes and prefixes ending in '/', as doubled slashes produce.
    if (prefix.empty() || prefix.back() == '/') continue;
    if (::mkdir(prefix.c_str(), 0777) == 0) continue;
    const int error = errno;
    struct stat st;
    // An existing directory passes; anything else already at the name is reported as ENOTDIR.
    if (error == EEXIST && ::stat(prefix.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    return fail("cannot create directory", prefix, error == EEXIST ? ENOTDIR : error);
  }
  return Unit{};
}

CliResult<std::string> resolve_symlinks(const std::string& path) {
  auto followed = follow_links(path);
  // Keeps only the message and drops the step.
  if (!followed) return Err{std::move(followed).error().cause};
  return std::move(*followed);
}

// The real calls, with rename going through std::rename.
WriteCalls WriteCalls::system() {
  return WriteCalls{
      [](int fd, const void* data, size_t size) { return ::write(fd, data, size); },
      [](int fd) { return ::fsync(fd); },
      [](const char* from, const char* to) { return std::rename(from, to); },
  };
}

Result<Unit, ReplaceError> replace_file(const std::string& path, std::string_view content,
                                        const WriteCalls& calls) {
  auto resolved = follow_links(path);
  if (!resolved) return Err{std::move(resolved).error()};
  const std::string& target = *resolved;
  const std::string name = base_name(target);
  // A path ending in '/' has no file part to replace.
  if (name.empty()) return create_failure("cannot create", target, EISDIR);

  struct stat old;
  bool had_file = false;
  if (::stat(target.c_str(), &old) == 0) {
    if (S_ISDIR(old.st_mode)) return create_failure("cannot create", target, EISDIR);
    // Renaming over a device would replace it with a file holding the content.
    if (!S_ISREG(old.st_mode)) return write_in_place(target, content, calls);
    had_file = true;
  } else if (errno != ENOENT) {
    return create_failure("cannot create", target, errno);
  }

  const std::string dir = parent_directory(target);
  std::string temp_path;
  // The temporary goes in the target's own directory, so the rename normally stays on one file
  // system.
  auto fd = create_temp(dir, name, temp_path);
  // temp_path holds the last name tried, so the message names it.
  if (!fd) return create_failure("cannot create", temp_path, fd.error());
  TempFile temp(*fd, temp_path);

  if (had_file) {
    // The owner too, where we may (a run under sudo); an in-place rewrite would have kept it.
    if (old.st_uid != ::geteuid() || old.st_gid != ::getegid()) {
      (void)::fchown(temp.fd(), old.st_uid, old.st_gid);
    }
    // Copies the permission bits together with the setuid, setgid and sticky bits; a failure here
    // ends the replacement.
    if (::fchmod(temp.fd(), old.st_mode & 07777) != 0) {
      return write_failure("cannot set the mode of", temp.path(), errno);
    }
  }
  if (!write_all(calls, temp.fd(), content)) {
    return write_failure("cannot write", temp.path(), errno);
  }
  // Synced before the rename, so the target's name is not moved onto data that has not reached the
  // disk.
  if (calls.fsync(temp.fd()) != 0) return write_failure("cannot sync", temp.path(), errno);
  // Closed before the rename, and a failing close counts as a write failure.
  if (temp.close() != 0) return write_failure("cannot close", temp.path(), errno);
  if (calls.rename(temp.path().c_str(), target.c_str()) != 0) {
    // Saved at once, since the calls that follow can change errno.
    const int error = errno;
    // A bind-mounted target, or one on another file system, still takes a plain write.
    if (had_file && (error == EBUSY || error == EXDEV))
      return write_in_place(target, content, calls);
    // A target that did not exist before gets no in-place fallback.
    return write_failure("cannot rename over", target, error);
  }
  // From here the temporary's name is the target, so it must not be unlinked.
  temp.keep();

  // Make the rename itself durable; the new content is in place either way.
  const int dir_fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A failure to open or sync the directory is ignored, because the rename has already happened.
  if (dir_fd >= 0) {
    ::fsync(dir_fd);
    ::close(dir_fd);
  }
  return Unit{};
}

Result<Unit, int> create_new_file(const std::string& path, std::string_view content, mode_t mode) {
  // Created with 0600 and given `mode` only after the content is written.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return Err{errno};
  // Removed on every failure, an interrupt included, while it is not yet whole.
  TempFile file(fd, path);
  // The errno left by write_all, EIO included, becomes the result.
  if (!write_all(WriteCalls::system(), file.fd(), content)) return Err{errno};
  // fchmod applies `mode` exactly, without the file-creation mask that open would apply.
  if (::fchmod(file.fd(), mode) != 0 || ::fsync(file.fd()) != 0) return Err{errno};
  if (file.close() != 0) return Err{errno};
  // The file is whole, so the destructor must leave it in place.
  file.keep();
  return Unit{};
}

}  // namespace corv::files
