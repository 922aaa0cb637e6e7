#include "util/temporary_files.hpp"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <vector>

#include "fork_guard.hpp"

namespace corv {
namespace {

struct TemporaryFiles {
  std::mutex mutex;
  std::vector<std::string> paths;
};

// At namespace scope: a fork can catch no first use half done. A forked child's interrupted saves
// are its own.
TemporaryFiles g_temporary_files;
const bool g_temporary_files_guarded =
    (guard_across_fork(g_temporary_files.mutex, [] { g_temporary_files.paths.clear(); }), true);

}  // namespace

void register_temporary_file(const std::string& path) {
  std::lock_guard lock(g_temporary_files.mutex);
  g_temporary_files.paths.push_back(path);
}

void unregister_temporary_file(const std::string& path) {
  std::lock_guard lock(g_temporary_files.mutex);
  std::vector<std::string>& paths = g_temporary_files.paths;
  auto found = std::find(paths.begin(), paths.end(), path);
  if (found != paths.end()) paths.erase(found);
}

void remove_temporary_files() {
  std::lock_guard lock(g_temporary_files.mutex);
  std::vector<std::string>& paths = g_temporary_files.paths;
  // Newest first: a folder's files go before the folder itself.
  for (auto path = paths.rbegin(); path != paths.rend(); ++path) ::remove(path->c_str());
  paths.clear();
}

}  // namespace corv
