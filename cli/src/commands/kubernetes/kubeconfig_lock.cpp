#include "commands/kubernetes/kubeconfig_lock.hpp"

#include <fcntl.h>
#include <fmt/core.h>
#include <unistd.h>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <cerrno>
#include <utility>

#include "util/os_error.hpp"
#include "util/temporary_files.hpp"

namespace corv {

namespace {

constexpr std::chrono::milliseconds kRetryInterval{100};

}  // namespace

KubeconfigLock::KubeconfigLock(std::string lock_path) : lock_path_(std::move(lock_path)) {}

// The source is left with an empty path, which turns its destructor into a no-op, so the file is
// unlinked once.
KubeconfigLock::KubeconfigLock(KubeconfigLock&& other) noexcept
    : lock_path_(std::exchange(other.lock_path_, std::string())) {}

KubeconfigLock::~KubeconfigLock() {
  if (lock_path_.empty()) return;
  // Out of the watcher's list first: once unlinked, the name may be another program's lock.
  unregister_temporary_file(lock_path_);
  ::unlink(lock_path_.c_str());
}

asio::awaitable<CliResult<KubeconfigLock>> lock_kubeconfig(const std::string& kubeconfig,
                                                           std::chrono::milliseconds patience) {
  const std::string lock_path = kubeconfig + ".lock";
  const auto deadline = std::chrono::steady_clock::now() + patience;
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    // O_EXCL makes creation atomic: it fails with EEXIST while any holder's file exists.
    const int fd =
        ::open(lock_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::close(fd);
      register_temporary_file(lock_path);
      co_return KubeconfigLock(lock_path);
    }
    const int error = errno;
    // Only EEXIST means another holder; any other failure, such as a missing directory or a denied
    // permission, is reported at once without waiting.
    if (error != EEXIST) {
      co_return cli_error(
          fmt::format("Failed to lock kubeconfig: {}: {}", lock_path, os_error_text(error)));
    }
    // The deadline is checked only after a failed try, so a zero patience still makes one attempt.
    if (std::chrono::steady_clock::now() >= deadline) {
      co_return cli_error(fmt::format(
          "Failed to lock kubeconfig: {} is held by another program; remove it if none is "
          "changing the kubeconfig",
          lock_path));
    }
    // The wait suspends the coroutine on its executor instead of blocking the thread.
    timer.expires_after(kRetryInterval);
    co_await timer.async_wait(asio::use_awaitable);
  }
}

}  // namespace corv
