/*
 * Gives each test its own directory, made by mkdtemp under the system's temporary path, and
 * deletes it with all its contents when the TempDir goes out of scope. Copying is deleted, so
 * exactly one object owns and removes each directory. `entries` returns sorted names so that tests
 * can compare listings exactly. `slurp` and `spill` read and write whole files in binary mode, so
 * bytes pass through unchanged.
 */
#pragma once
// A fresh directory per test, removed with everything in it afterwards.

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace corv::testing {

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "corv-test-XXXXXX").string();
    // mkdtemp fills in the XXXXXX within the pattern's own buffer, which is why the pattern is a
    // mutable string.
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    // The error_code overload keeps the destructor from throwing when removal fails.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }

  // The names in the directory (or in `sub` below it), sorted.
  std::vector<std::string> entries(const std::string& sub = "") const {
    std::vector<std::string> names;
    // With the default empty `sub`, the path ends in "/" and names the directory itself.
    for (const auto& entry : std::filesystem::directory_iterator(path_ + "/" + sub)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  std::string path_;
};

inline std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void spill(const std::string& path, const std::string& content) {
  // The temporary stream is flushed and closed at the end of this statement, so the file is
  // complete once `spill` returns.
  std::ofstream(path, std::ios::binary) << content;
}

}  // namespace corv::testing
