/*
 * Copies a kubeconfig byte for byte to a new file beside it, with the source's permission bits,
 * and never overwrites anything. The first name comes from backup_path_for and the local time;
 * each name already taken moves on to a numbered suffix.
 */
#include "commands/kubernetes/kubeconfig_backup.hpp"

#include <fmt/core.h>
#include <sys/stat.h>

#include <cerrno>
#include <ctime>

#include "commands/kubernetes/kubeconfig.hpp"
#include "commands/kubernetes/kubeconfig_merge.hpp"
#include "util/files.hpp"

namespace corv {

namespace {

// Highest suffix tried: the bare name, then ".1" through ".1000", so 1001 attempts before giving
// up with EEXIST.
constexpr int kMaxSuffix = 1000;

std::string local_time_stamp() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  // The stamp is fifteen characters, well within the buffer; strftime returns the count written,
  // so n bounds the copy.
  const size_t n = std::strftime(text, sizeof text, "%Y%m%d_%H%M%S", &local);
  return std::string(text, n);
}

}  // namespace

CliResult<std::string> backup_kubeconfig(const std::string& path) {
  auto fail = [](CliError cause) {
    return Err{CliError::context("Failed to create backup", std::move(cause))};
  };
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return fail(files::path_error(path, errno));
  auto content = files::read_file(path, kMaxKubeconfigBytes);
  if (!content) return fail(std::move(content).error());
  const std::string first = backup_path_for(path, local_time_stamp());
  for (int suffix = 0; suffix <= kMaxSuffix; ++suffix) {
    std::string backup = suffix == 0 ? first : fmt::format("{}.{}", first, suffix);
    // Masking with 07777 keeps only the permission, setuid, setgid and sticky bits of the source's
    // mode and drops its file-type bits.
    auto created = files::create_new_file(backup, *content, st.st_mode & 07777);
    if (created) return backup;
    // Only a taken name moves on to the next suffix; any other failure ends the search at once.
    if (created.error() != EEXIST) return fail(files::path_error(backup, created.error()));
  }
  return fail(files::path_error(first, EEXIST));
}

}  // namespace corv
