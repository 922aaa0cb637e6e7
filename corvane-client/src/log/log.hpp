#pragma once
// The process-wide logger: a filter of directives (target prefix and level) and one line per
// record on standard error. Installed once per process; the first installation wins.

#include <fmt/core.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corv::log {

enum class Level { off = 0, error, warn, info, debug, trace };

std::optional<Level> parse_level(std::string_view name);  // case-insensitive level name
std::string_view level_name(Level level);                 // "ERROR", "WARN", ...

struct Directive {
  std::optional<std::string> target;  // absent: applies to every target
  Level level;
};

struct Filter {
  std::vector<Directive> directives;
  std::optional<std::string> message_filter;  // "/text" part: substring of the message

  bool enabled(Level level, std::string_view target) const;
  Level max_level() const;
};

// Reads comma-separated directives ("level", "target", "target=level") and an optional
// "/text" message filter. Each problem goes to `warn` as "invalid logging spec '...'".
Filter parse_filter(std::string_view spec, const std::function<void(std::string_view)>& warn);

struct Settings {
  Filter filter;
  bool colour = false;
  // Receives each whole line; standard error when empty.
  std::function<void(std::string_view)> sink;
};

// Installs the logger for the process. Returns false (changing nothing) when one is installed.
// Takes a process-wide lock that a fork of the process waits for.
bool install(Settings settings);
bool installed();

// Tests only: `hook` runs whenever install() has taken its lock, with the lock held, so that a
// test can keep it taken from a thread of its own. Null (the default) for none.
void set_install_lock_hook(void (*hook)());

// The line for one record, without colour: "[2026-01-02T03:04:05Z DEBUG _corv::api] message\n".
std::string format_line(Level level, std::string_view target, std::string_view message,
                        long long unix_seconds, bool colour);

bool enabled(Level level, std::string_view target);
void write(Level level, std::string_view target, std::string_view message);

template <class... Args>
void logf(Level level, std::string_view target, fmt::format_string<Args...> format,
          Args&&... args) {
  if (enabled(level, target))
    write(level, target, fmt::format(format, std::forward<Args>(args)...));
}
template <class... Args>
void error(std::string_view target, fmt::format_string<Args...> f, Args&&... a) {
  logf(Level::error, target, f, std::forward<Args>(a)...);
}
template <class... Args>
void warn(std::string_view target, fmt::format_string<Args...> f, Args&&... a) {
  logf(Level::warn, target, f, std::forward<Args>(a)...);
}
template <class... Args>
void info(std::string_view target, fmt::format_string<Args...> f, Args&&... a) {
  logf(Level::info, target, f, std::forward<Args>(a)...);
}
template <class... Args>
void debug(std::string_view target, fmt::format_string<Args...> f, Args&&... a) {
  logf(Level::debug, target, f, std::forward<Args>(a)...);
}
template <class... Args>
void trace(std::string_view target, fmt::format_string<Args...> f, Args&&... a) {
  logf(Level::trace, target, f, std::forward<Args>(a)...);
}

}  // namespace corv::log
