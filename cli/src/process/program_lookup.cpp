/*
 * Checks whether a name resolves to an executable on the search path: PATH if set, else the
 * system's confstr default, else "/bin:/usr/bin". Each colon-separated entry is joined with the
 * name and tested as a non-directory the process may execute.
 */
#include "process/program_lookup.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace corv {
namespace {

std::string search_path() {
  if (const char* set = std::getenv("PATH")) return set;
  // With a null buffer confstr returns the size needed, NUL included; zero means no value.
  const std::size_t size = ::confstr(_CS_PATH, nullptr, 0);
  if (size == 0) return "/bin:/usr/bin";
  std::string path(size, '\0');
  ::confstr(_CS_PATH, path.data(), size);
  path.pop_back();  // the terminating NUL
  return path;
}

bool is_executable_file(const std::string& file) {
  struct stat info {};
  return ::stat(file.c_str(), &info) == 0 && !S_ISDIR(info.st_mode) &&
         ::access(file.c_str(), X_OK) == 0;
}

}  // namespace

bool on_path(std::string_view name) {
  const std::string path = search_path();
  if (path.empty()) return false;
  std::string_view rest = path;
  while (true) {
    const std::size_t colon = rest.find(':');
    const std::string_view dir = rest.substr(0, colon);
    std::string file(dir);
    // An empty entry leaves the bare name, which stat resolves against the current directory.
    if (!file.empty()) file += '/';
    file += name;
    if (is_executable_file(file)) return true;
    // A trailing colon leaves an empty rest, so one more pass tests the current directory.
    if (colon == std::string_view::npos) return false;
    rest.remove_prefix(colon + 1);
  }
}

}  // namespace corv
