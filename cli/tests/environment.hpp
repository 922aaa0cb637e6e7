#pragma once
// The variables the configuration reads, cleared for a test and put back afterwards.

#include <stdlib.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace corv::testing {

// Sets or clears the variables the configuration reads, and puts them back afterwards.
class Environment {
 public:
  static constexpr const char* kNames[] = {"CORVANE_API_KEY", "CORVANE_PROJECT", "CORVANE_API_URL",
                                           "CORVANE_PROFILE", "XDG_CONFIG_HOME", "HOME"};
  Environment() {
    for (const char* name : kNames) {
      const char* value = ::getenv(name);
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
      ::unsetenv(name);
    }
  }
  ~Environment() {
    for (const auto& [name, value] : saved_) set(name.c_str(), value);
  }
  static void set(const char* name, const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace corv::testing
