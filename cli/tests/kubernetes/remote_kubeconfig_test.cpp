/*
 * Runs fetch_remote_kubeconfig against a fake ssh script that is the only program on PATH. The
 * first test checks that an ssh which stalls is ended and reaped. The second checks that a prompt
 * answer is parsed into the config. Each FakeSsh must outlive the fetch call, because its temp dir
 * holds the script and its destructor puts PATH back.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <fstream>
#include <string>

#include "commands/kubernetes/update_kubeconfig.hpp"
#include "temp_dir.hpp"
#include "util/runtime.hpp"

namespace corv {
namespace {

// `ssh` on PATH is the given script for the test's duration.
class FakeSsh {
 public:
  explicit FakeSsh(const std::string& body) {
    const std::string path = dir_.path() + "/ssh";
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), 0755);
    // An unset PATH leaves saved_ empty, so the destructor then sets PATH to the empty string.
    if (const char* old = ::getenv("PATH")) saved_ = old;
    ::setenv("PATH", dir_.path().c_str(), 1);
  }
  ~FakeSsh() { ::setenv("PATH", saved_.c_str(), 1); }

 private:
  testing::TempDir dir_;
  std::string saved_;
};

CliResult<KubeConfig> fetch(std::chrono::milliseconds limit) {
  auto runtime = Runtime::create();
  EXPECT_TRUE(runtime.ok());
  // Blocks until the remote fetch finishes or fails, with a fixed host and no second argument.
  return (*runtime)->block_on(fetch_remote_kubeconfig("10.0.0.5", std::nullopt, limit));
}

TEST(FetchRemoteKubeconfig, AStalledSshEndsAtTheLimit) {
  FakeSsh stalled("exec /bin/sleep 600");
  auto config = fetch(std::chrono::milliseconds(200));
  ASSERT_FALSE(config.ok());
  EXPECT_EQ(config.error().message(), "Failed to fetch kubeconfig via SSH: timed out after 60 s");
  // The ssh child is gone, not left running or unreaped.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST(FetchRemoteKubeconfig, AnSshThatAnswersInTimeIsRead) {
  FakeSsh answering("echo 'current-context: c'");
  auto config = fetch(std::chrono::milliseconds(60'000));
  ASSERT_TRUE(config.ok()) << config.error().message();
  EXPECT_EQ(config->current_context, "c");
}

}  // namespace
}  // namespace corv
