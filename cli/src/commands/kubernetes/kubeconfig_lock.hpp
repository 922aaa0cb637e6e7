#pragma once
// kubectl's lock on a kubeconfig: "<file>.lock", created exclusively by the writer and removed
// when it is done. Holding it from the backup to the end of the write keeps two updates (or an
// update and kubectl) from losing each other's entries.

#include <asio/awaitable.hpp>
#include <chrono>
#include <string>

#include "util/error.hpp"

namespace corv {

class KubeconfigLock {
 public:
  explicit KubeconfigLock(std::string lock_path);
  KubeconfigLock(KubeconfigLock&& other) noexcept;
  KubeconfigLock& operator=(KubeconfigLock&&) = delete;
  KubeconfigLock(const KubeconfigLock&) = delete;
  ~KubeconfigLock();

 private:
  std::string lock_path_;  // empty once moved from
};

// Takes the lock of `kubeconfig`, waiting up to `patience` for another holder to let go. The
// signal watcher removes a lock taken here should the program be interrupted.
asio::awaitable<CliResult<KubeconfigLock>> lock_kubeconfig(
    const std::string& kubeconfig, std::chrono::milliseconds patience = std::chrono::seconds(10));

}  // namespace corv
