/*
 * Checks that remove_temporary_files deletes registered paths and skips unregistered ones. It also
 * checks that a forked child's call leaves the parent's registered files in place.
 */
#include "util/temporary_files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "temp_dir.hpp"
#include "wait_bounded.hpp"

namespace corv {
namespace {

using namespace std::chrono_literals;
using testing::spill;
using testing::TempDir;

TEST(TemporaryFiles, AFolderGoesAfterTheFilesRegisteredSinceIt) {
  TempDir dir;
  const std::string folder = dir.path() + "/merge";
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  spill(folder + "/input", "a");
  spill(dir.path() + "/kept", "b");
  // The folder is registered before the file inside it. Only kept remaining shows that both the
  // file and its folder were removed.
  register_temporary_file(folder);
  register_temporary_file(folder + "/input");
  register_temporary_file(dir.path() + "/kept");
  unregister_temporary_file(dir.path() + "/kept");
  remove_temporary_files();
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"kept"});
}

// A forked child's end removes only what it registered itself: the parent's save goes on.
TEST(TemporaryFiles, AForkedChildLeavesItsParentsFilesAlone) {
  TempDir dir;
  const std::string parents = dir.path() + "/parents";
  spill(parents, "a");
  register_temporary_file(parents);
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Runs in the child only; the parent's file must still exist afterwards.
    remove_temporary_files();
    ::_exit(0);
  }
  const int wstatus = testing::wait_bounded(pid, 10s);
  // Unregistered before the assertions, since a failing ASSERT returns early and would otherwise
  // leave the path registered.
  unregister_temporary_file(parents);
  ASSERT_TRUE(WIFEXITED(wstatus)) << wstatus;
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"parents"});
}

}  // namespace
}  // namespace corv
