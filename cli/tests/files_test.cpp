/*
 * Exercises the file helpers replace_file, read_file, create_directories, parent_directory and
 * create_new_file against real files in a fresh TempDir per test. Most replace_file tests check
 * three things after the call: the content through slurp, the permission bits through mode_of, and
 * the directory listing, which shows no temporary file was left behind. Failures are forced by
 * passing a copy of WriteCalls::system() with one of write, fsync or rename swapped for a lambda
 * that sets errno. The returned error is then checked for its step, its errno and its message
 * text. Cases that need root or special files either fork a child under another user or skip
 * themselves.
 */
#include "util/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "temp_dir.hpp"

namespace corv::files {
namespace {

using corv::testing::slurp;
using corv::testing::spill;
using corv::testing::TempDir;

// Masks st_mode with 07777 so the file-type bits drop out and the result compares directly with
// octal permissions such as 0640. A failed stat is reported with the path but does not stop the
// test.
mode_t mode_of(const std::string& path) {
  struct stat st;
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// A file that did not exist is created with mode 0600. The listing holding only config.yaml shows
// that any temporary name used during the write is gone.
TEST(ReplaceFile, CreatesNewFileOwnerOnly) {
  TempDir dir;
  const std::string path = dir.path() + "/config.yaml";
  ASSERT_TRUE(replace_file(path, "a: 1\n"));
  EXPECT_EQ(slurp(path), "a: 1\n");
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"config.yaml"});
}

// The old content is longer than the new, so a write that kept the old length would leave a tail
// after "new\n". The 0640 set beforehand must survive, unlike the 0600 given to new files.
TEST(ReplaceFile, KeepsTheOldModeAndReplacesTheContent) {
  TempDir dir;
  const std::string path = dir.path() + "/config.yaml";
  spill(path, "old content that is longer\n");
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  ASSERT_TRUE(replace_file(path, "new\n"));
  EXPECT_EQ(slurp(path), "new\n");
  EXPECT_EQ(mode_of(path), 0640u);
}

// Expects replace_file to follow conf/config.yaml to hop.yaml to ../real/file.yaml, each target
// taken relative to the directory of the link holding it, and to write at the end of that chain.
TEST(ReplaceFile, WritesThroughSymlinks) {
  TempDir dir;
  ASSERT_EQ(::mkdir((dir.path() + "/real").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((dir.path() + "/conf").c_str(), 0700), 0);
  spill(dir.path() + "/real/file.yaml", "old\n");
  // A relative link to a relative link, each from its own directory.
  ASSERT_EQ(::symlink("../real/file.yaml", (dir.path() + "/conf/hop.yaml").c_str()), 0);
  ASSERT_EQ(::symlink("hop.yaml", (dir.path() + "/conf/config.yaml").c_str()), 0);
  // A dangling link names the file to create.
  ASSERT_EQ(::symlink("real/new.yaml", (dir.path() + "/dangling.yaml").c_str()), 0);

  ASSERT_TRUE(replace_file(dir.path() + "/conf/config.yaml", "new\n"));
  // The dangling link's relative target resolves from dir, so the new file must appear as
  // real/new.yaml.
  ASSERT_TRUE(replace_file(dir.path() + "/dangling.yaml", "created\n"));

  struct stat st;
  // lstat does not follow the link, so this confirms the link itself was left as a link and only
  // its target changed.
  ASSERT_EQ(::lstat((dir.path() + "/conf/config.yaml").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(slurp(dir.path() + "/real/file.yaml"), "new\n");
  EXPECT_EQ(slurp(dir.path() + "/real/new.yaml"), "created\n");
  EXPECT_EQ(dir.entries("real"), (std::vector<std::string>{"file.yaml", "new.yaml"}));
}

// a and b point at each other, so resolution can never end; the failure is expected at the create
// step, before anything is written.
TEST(ReplaceFile, SymlinkLoopFails) {
  TempDir dir;
  ASSERT_EQ(::symlink("b", (dir.path() + "/a").c_str()), 0);
  ASSERT_EQ(::symlink("a", (dir.path() + "/b").c_str()), 0);
  auto done = replace_file(dir.path() + "/a", "x");
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().step, ReplaceStep::create);
}

// Every way the replacement can fail leaves the old file byte for byte and no temporary file.
TEST(ReplaceFile, FailureLeavesTheOldFileIntact) {
  const std::string old_content = "current_profile: default\nprofiles: {}\n";
  // calls is the set of system calls handed to replace_file; step, error and message are what the
  // returned error must hold.
  struct Case {
    const char* name;
    WriteCalls calls;
    ReplaceStep step;
    int error;
    const char* message;
  };
  // Each variant copies the real calls and overrides one of them, so the failure lands at exactly
  // one point of the sequence.
  auto calls = WriteCalls::system();
  WriteCalls half_then_full = calls;
  int writes = 0;
  // The first call writes only half the buffer, so replace_file has to call again for the rest,
  // and that second call fails with ENOSPC. With the 10000-byte payload this means 5000 bytes
  // written, then the failure.
  half_then_full.write = [&writes](int fd, const void* data, size_t size) -> ssize_t {
    if (writes++ == 0) return ::write(fd, data, size / 2);
    errno = ENOSPC;
    return -1;
  };
  WriteCalls interrupted = calls;
  int interruptions = 0;
  // Fails the first two calls with EINTR, then writes at most one byte per call. For "abc" that is
  // two interrupted calls followed by three one-byte writes, all of which replace_file must keep
  // retrying.
  interrupted.write = [&interruptions](int fd, const void* data, size_t size) -> ssize_t {
    if (interruptions++ < 2) {
      errno = EINTR;
      return -1;
    }
    return ::write(fd, data, std::min<size_t>(size, 1));  // short writes too
  };
  WriteCalls no_sync = calls;
  no_sync.fsync = [](int) {
    errno = EIO;
    return -1;
  };
  WriteCalls no_rename = calls;
  no_rename.rename = [](const char*, const char*) {
    errno = EACCES;
    return -1;
  };
  // All three cases expect ReplaceStep::write, the fsync and rename failures included. message is
  // matched as a substring of the cause's text for that errno.
  const Case cases[] = {
      {"disk full halfway", half_then_full, ReplaceStep::write, ENOSPC, "No space left on device"},
      {"fsync fails", no_sync, ReplaceStep::write, EIO, "Input/output error"},
      {"rename fails", no_rename, ReplaceStep::write, EACCES, "Permission denied"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string path = dir.path() + "/config.yaml";
    spill(path, old_content);
    // The payload is far larger than the old content, so half_then_full fails only after part of
    // it has been written.
    auto done = replace_file(path, std::string(10000, 'x'), c.calls);
    ASSERT_FALSE(done) << c.name;
    EXPECT_EQ(done.error().step, c.step) << c.name;
    EXPECT_EQ(done.error().error, c.error) << c.name;
    EXPECT_NE(done.error().cause.message().find(c.message), std::string::npos)
        << c.name << ": " << done.error().cause.message();
    // The old file, unchanged and alone in the directory, shows the partial write went to a
    // separate file that was removed on failure.
    EXPECT_EQ(slurp(path), old_content) << c.name;
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"config.yaml"}) << c.name;
  }

  // Interrupted and short writes are resumed, not failures.
  TempDir dir;
  // dir is a new TempDir in which f does not exist yet, so the retries are exercised on the path
  // that creates a new file.
  ASSERT_TRUE(replace_file(dir.path() + "/f", "abc", interrupted));
  EXPECT_EQ(slurp(dir.path() + "/f"), "abc");
}

// A bind-mounted target (EBUSY) or one across file systems (EXDEV) takes the content in place.
TEST(ReplaceFile, TargetThatCannotBeRenamedOverIsWrittenInPlace) {
  // Rename is refused with each errno in turn, and replace_file must fall back to writing into the
  // existing file. The shorter new content, the kept 0640 mode and the single entry show the file
  // was truncated in place and the temporary file removed.
  for (const int error : {EBUSY, EXDEV}) {
    TempDir dir;
    const std::string path = dir.path() + "/config";
    spill(path, "old content, longer than the new\n");
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    WriteCalls refused = WriteCalls::system();
    refused.rename = [error](const char*, const char*) {
      errno = error;
      return -1;
    };
    ASSERT_TRUE(replace_file(path, "new\n", refused)) << error;
    EXPECT_EQ(slurp(path), "new\n") << error;
    EXPECT_EQ(mode_of(path), 0640u) << error;
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"config"}) << error;
  }
}

// A link to something that is not a regular file (a device, a pipe) writes into it: renaming
// over it would replace the device with a plain file holding the content.
TEST(ReplaceFile, TargetThatIsNotARegularFileIsWrittenInPlace) {
  // make builds the special node and reports whether it could. A failed make skips the case, for
  // instance the device when the process may not create devices.
  struct Case {
    const char* name;
    bool (*make)(const std::string& path);
  };
  const Case cases[] = {
      {"pipe", [](const std::string& p) { return ::mkfifo(p.c_str(), 0600) == 0; }},
      // Only where we may make devices: a copy of /dev/null.
      {"character device",
       [](const std::string& p) { return ::mknod(p.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0; }},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string node = dir.path() + "/node";
    if (!c.make(node)) continue;
    const std::string link = dir.path() + "/config";
    ASSERT_EQ(::symlink("node", link.c_str()), 0);
    // A read end is opened with O_NONBLOCK before the write, because opening a FIFO for writing
    // with no reader blocks or fails. The read afterwards takes whatever the write delivered.
    const int reader = ::open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0) << c.name;
    ASSERT_TRUE(replace_file(link, "api_key: secret\n")) << c.name;
    char buffer[64] = {};
    // n may be -1 or 0 when nothing arrived; it is clamped to zero before the string is built at
    // the pipe check.
    const ssize_t n = ::read(reader, buffer, sizeof buffer);
    ::close(reader);
    struct stat st;
    // stat follows the link, so node must still be a pipe or a device and not a regular file left
    // by a rename.
    ASSERT_EQ(::stat(node.c_str(), &st), 0);
    EXPECT_FALSE(S_ISREG(st.st_mode)) << c.name;
    ASSERT_EQ(::lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << c.name;
    if (std::string(c.name) == "pipe") {  // a device keeps nothing to read back
      EXPECT_EQ(std::string(buffer, n > 0 ? n : 0), "api_key: secret\n") << c.name;
    }
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"config", "node"})) << c.name;
  }
}

// Three failures happen before anything is written: a directory at the path (EISDIR), a missing
// parent directory (ENOENT), and a link naming itself (ELOOP).
TEST(ReplaceFile, DirectoryAtThePathOrMissingDirectoryFailsAtCreate) {
  TempDir dir;
  ASSERT_EQ(::mkdir((dir.path() + "/config.yaml").c_str(), 0700), 0);
  auto done = replace_file(dir.path() + "/config.yaml", "x");
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().step, ReplaceStep::create);
  EXPECT_EQ(done.error().error, EISDIR);
  EXPECT_NE(done.error().cause.message().find("Is a directory"), std::string::npos);

  done = replace_file(dir.path() + "/missing/config.yaml", "x");
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().step, ReplaceStep::create);
  EXPECT_EQ(done.error().error, ENOENT);
  // The listing shows that the ENOENT failure did not create the missing directory or any file.
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"config.yaml"});

  ASSERT_EQ(::symlink("loop", (dir.path() + "/loop").c_str()), 0);
  done = replace_file(dir.path() + "/loop", "x");
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().step, ReplaceStep::create);
  EXPECT_EQ(done.error().error, ELOOP);
}

// Root writes into any directory, so as root the attempt runs in a child as an ordinary user.
TEST(ReplaceFile, UnwritableDirectoryKeepsTheOldFile) {
  TempDir dir;
  const std::string path = dir.path() + "/config.yaml";
  spill(path, "old\n");
  // Makes the directory read-and-search only (0500), so no new entry can be made in it, and
  // expects the failure at create.
  const auto attempt = [&]() -> bool {
    if (::chmod(dir.path().c_str(), 0500) != 0) return false;
    auto done = replace_file(path, "new\n");
    return !done && done.error().step == ReplaceStep::create;
  };
  if (::geteuid() != 0) {
    EXPECT_TRUE(attempt());
  } else {
    // The directory is handed to this uid so that, once the child has dropped to it, the 0500 mode
    // governs the attempt. setgid must come before setuid, because after the uid leaves root the
    // gid can no longer be changed.
    const uid_t nobody = 65534;
    ASSERT_EQ(::chown(dir.path().c_str(), nobody, nobody), 0);
    const pid_t child = ::fork();
    if (child == 0) {
      // The child leaves through _exit, skipping the atexit handlers it inherited, so its result
      // reaches the parent only as the exit status.
      const bool ok = ::setgid(nobody) == 0 && ::setuid(nobody) == 0 && attempt();
      ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  ::chmod(dir.path().c_str(), 0700);
  // The directory was made writable again just above, whichever branch ran, and the old content
  // must be byte for byte the same.
  EXPECT_EQ(slurp(path), "old\n");
}

// read_file takes a size limit. A 5-byte file under limit 5 reads in full, while the same file
// under limit 4 fails with a message naming the limit. A missing file, a directory and a FIFO each
// fail with their own message.
TEST(ReadFile, BoundsAndKinds) {
  TempDir dir;
  spill(dir.path() + "/small", "12345");
  ASSERT_EQ(::mkfifo((dir.path() + "/fifo").c_str(), 0600), 0);
  EXPECT_EQ(*read_file(dir.path() + "/small", 5), "12345");
  struct Case {
    std::string path;
    const char* message;
  };
  const Case cases[] = {
      {dir.path() + "/small4", "No such file or directory"},
      {dir.path(), "Is a directory"},
      {dir.path() + "/fifo", "is not a regular file"},
  };
  for (const Case& c : cases) {
    auto read = read_file(c.path, 100);
    ASSERT_FALSE(read) << c.path;
    EXPECT_NE(read.error().message().find(c.message), std::string::npos) << read.error().message();
  }
  auto big = read_file(dir.path() + "/small", 4);
  ASSERT_FALSE(big);
  EXPECT_NE(big.error().message().find("larger than 4 bytes"), std::string::npos);
}

// Several missing ancestors are made in one call. Repeating the call with a trailing slash on the
// existing path still succeeds, a regular file in the way fails, and an empty path succeeds.
TEST(CreateDirectories, MakesMissingAncestors) {
  TempDir dir;
  ASSERT_TRUE(create_directories(dir.path() + "/a/b/c"));
  ASSERT_TRUE(create_directories(dir.path() + "/a/b/c/"));
  struct stat st;
  EXPECT_EQ(::stat((dir.path() + "/a/b/c").c_str(), &st), 0);
  spill(dir.path() + "/file", "");
  EXPECT_FALSE(create_directories(dir.path() + "/file/sub"));
  EXPECT_TRUE(create_directories(""));
}

// The parent is the text before the last slash. It is empty when there is no slash, and it is "/"
// when the only slash leads the path.
TEST(ParentDirectory, Forms) {
  EXPECT_EQ(parent_directory("corvane/config.yaml"), "corvane");
  EXPECT_EQ(parent_directory("config.yaml"), "");
  EXPECT_EQ(parent_directory("/config.yaml"), "/");
  EXPECT_EQ(parent_directory("/a/b/c"), "/a/b");
}

// create_new_file applies the given mode to a new file. Whenever something is already at the name,
// it fails with the plain errno EEXIST, so the second call's content and 0600 never take effect.
TEST(CreateNewFile, NeverReplacesWhatIsThere) {
  TempDir dir;
  const std::string path = dir.path() + "/backup";
  ASSERT_TRUE(create_new_file(path, "first\n", 0640));
  EXPECT_EQ(slurp(path), "first\n");
  EXPECT_EQ(mode_of(path), 0640u);

  auto again = create_new_file(path, "second\n", 0600);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), EEXIST);
  EXPECT_EQ(slurp(path), "first\n");

  // A link at the name is taken as the name being in use, even when it leads nowhere.
  const std::string link = dir.path() + "/link";
  // The link's absolute target does not exist, and the listing confirms that nothing was created
  // through the link.
  ASSERT_EQ(::symlink((dir.path() + "/missing").c_str(), link.c_str()), 0);
  auto linked = create_new_file(link, "x\n", 0600);
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error(), EEXIST);
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"backup", "link"}));
}

}  // namespace
}  // namespace corv::files
