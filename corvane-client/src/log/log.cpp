/*
 * Parses log filter specs, decides whether a record is enabled, and formats and writes one line
 * per record. install() publishes heap Settings once, through an atomic pointer under a mutex, and
 * caches the filter's highest level in g_max_level. enabled() rejects against that cached level
 * before it consults the filter. write() stamps the line with the current time and sends it to the
 * sink or to standard error. Nothing is logged before install(), since enabled() and write() both
 * do nothing while the pointer is null.
 */
#include "log/log.hpp"

#include <fmt/format.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>

#include "fork_guard.hpp"

namespace corv::log {
namespace {

// Indexed by a Level's numeric value, so the order must follow the enum from off to trace.
constexpr std::string_view kNames[] = {"OFF", "ERROR", "WARN", "INFO", "DEBUG", "TRACE"};

std::string_view trim(std::string_view s) {
  const auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// Set once by install(); read without a lock afterwards.
std::atomic<const Settings*> g_settings{nullptr};
// Zero is Level::off, which rejects every record before install().
std::atomic<int> g_max_level{0};
std::mutex g_install_lock;
// A host may fork while another of its threads installs: the fork waits for the lock, so that the
// child never has it held by a thread the child does not have. Guarded with the lock's own
// start-up (a function-local static's guard would be one more lock a fork could catch).
const bool g_install_lock_guarded = (guard_across_fork(g_install_lock), true);
std::atomic<void (*)()> g_install_lock_hook{nullptr};

// Retries after EINTR and carries on after a partial write; any other error drops the rest of the
// text.
void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

std::optional<Level> parse_level(std::string_view name) {
  // Starts at zero, so "off" is a valid name too.
  for (int i = 0; i <= static_cast<int>(Level::trace); ++i) {
    const std::string_view candidate = kNames[i];
    if (candidate.size() == name.size() &&
        std::equal(name.begin(), name.end(), candidate.begin(),
                   [](char a, char b) { return (a >= 'a' && a <= 'z' ? a - 32 : a) == b; })) {
      return static_cast<Level>(i);
    }
  }
  return std::nullopt;
}

std::string_view level_name(Level level) { return kNames[static_cast<int>(level)]; }

Filter parse_filter(std::string_view spec, const std::function<void(std::string_view)>& warn) {
  Filter filter;
  std::string_view mods = spec;
  std::optional<std::string_view> message;
  // The first '/' splits the directives from the message filter. A second '/' rejects the whole
  // spec and returns an empty filter.
  if (const auto slash = spec.find('/'); slash != std::string_view::npos) {
    mods = spec.substr(0, slash);
    message = spec.substr(slash + 1);
    if (message->find('/') != std::string_view::npos) {
      warn(fmt::format("invalid logging spec '{}' (too many '/'s)", spec));
      return filter;
    }
  }
  size_t start = 0;
  // Using <= lets the text after the last comma be read. Empty parts, as in "a,,b", are skipped.
  while (start <= mods.size()) {
    size_t comma = mods.find(',', start);
    if (comma == std::string_view::npos) comma = mods.size();
    const std::string_view part = trim(mods.substr(start, comma - start));
    start = comma + 1;
    if (part.empty()) continue;
    const auto eq = part.find('=');
    if (eq == std::string_view::npos) {
      // A lone word is a level when it names one, otherwise a target with every level on.
      if (const auto level = parse_level(part)) {
        filter.directives.push_back({std::nullopt, *level});
      } else {
        filter.directives.push_back({std::string(part), Level::trace});
      }
      continue;
    }
    const std::string_view target = part.substr(0, eq);
    const std::string_view rest = trim(part.substr(eq + 1));
    // A part such as "a=b=c" is reported and dropped, while the other parts are kept.
    if (rest.find('=') != std::string_view::npos) {
      warn(fmt::format("invalid logging spec '{}'", part));
    } else if (rest.empty()) {
      // A part such as "api=" turns every level on for targets starting with "api".
      filter.directives.push_back({std::string(target), Level::trace});
    } else if (const auto level = parse_level(rest)) {
      filter.directives.push_back({std::string(target), *level});
    } else {
      warn(fmt::format("invalid logging spec '{}'", rest));
    }
  }
  // A bare trailing '/' gives an empty message filter, which every message contains.
  if (message) filter.message_filter = std::string(*message);
  return filter;
}

bool Filter::enabled(Level level, std::string_view target) const {
  // With no directives only errors pass; off also compares below error.
  if (directives.empty()) return level <= Level::error;
  // The longest matching target prefix decides; a directive without a target matches all.
  const Directive* best = nullptr;
  for (const Directive& d : directives) {
    if (d.target && !target.starts_with(*d.target)) continue;
    const size_t len = d.target ? d.target->size() : 0;
    // Using >= lets the later directive win between equal lengths. Example:
    // "info,api=warn,api=debug" gives target "api::x" debug and target "web" info.
    if (best == nullptr || len >= (best->target ? best->target->size() : 0)) best = &d;
  }
  // When nothing matches, for instance when only targeted directives exist and none prefixes
  // target, the record is off.
  return best != nullptr && level <= best->level;
}

Level Filter::max_level() const {
  if (directives.empty()) return Level::error;
  Level max = Level::off;
  for (const Directive& d : directives) max = std::max(max, d.level);
  return max;
}

bool install(Settings settings) {
  // The lock makes the check and the store one step, so only one of two racing installs succeeds.
  std::lock_guard guard(g_install_lock);
  if (auto* hook = g_install_lock_hook.load()) hook();
  if (g_settings.load() != nullptr) return false;
  // Lives for the rest of the process, as a logger does.
  const auto* owned = new Settings(std::move(settings));
  g_max_level.store(static_cast<int>(owned->filter.max_level()));
  g_settings.store(owned);
  return true;
}

bool installed() { return g_settings.load() != nullptr; }

void set_install_lock_hook(void (*hook)()) { g_install_lock_hook.store(hook); }

std::string format_line(Level level, std::string_view target, std::string_view message,
                        long long unix_seconds, bool colour) {
  struct tm utc {};
  const time_t t = static_cast<time_t>(unix_seconds);
  gmtime_r(&t, &utc);
  std::string line;
  line.reserve(message.size() + 64);
  static constexpr std::string_view kLevelColour[] = {"",         "\x1b[31m", "\x1b[33m",
                                                      "\x1b[32m", "\x1b[34m", "\x1b[36m"};
  const std::string_view open = colour ? "\x1b[2m[\x1b[0m" : "[";
  const std::string_view close = colour ? "\x1b[2m]\x1b[0m" : "]";
  // Example: unix_seconds 0 gives "[1970-01-01T00:00:00Z ".
  fmt::format_to(std::back_inserter(line), "{}{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z ", open,
                 utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min,
                 utc.tm_sec);
  if (colour) {
    fmt::format_to(std::back_inserter(line), "{}{:<5}\x1b[0m",
                   kLevelColour[static_cast<int>(level)], level_name(level));
  } else {
    // Names are padded to five characters, so "INFO " lines up with "ERROR".
    fmt::format_to(std::back_inserter(line), "{:<5}", level_name(level));
  }
  if (!target.empty()) {
    line += ' ';
    line += target;
  }
  line += close;
  line += ' ';
  for (const char c : message) {
    line += c;
    // Each line after a newline is indented four spaces, so a record's lines stay together.
    if (c == '\n') line += "    ";
  }
  line += '\n';
  return line;
}

bool enabled(Level level, std::string_view target) {
  // A relaxed load suffices for this early rejection; the acquire load below is the one that makes
  // the settings visible.
  if (static_cast<int>(level) > g_max_level.load(std::memory_order_relaxed)) return false;
  const Settings* settings = g_settings.load(std::memory_order_acquire);
  return settings != nullptr && settings->filter.enabled(level, target);
}

void write(Level level, std::string_view target, std::string_view message) {
  const Settings* settings = g_settings.load(std::memory_order_acquire);
  // write() does not check the level itself; logf calls enabled() first. Only the message filter
  // is applied here.
  if (settings == nullptr) return;
  if (settings->filter.message_filter &&
      message.find(*settings->filter.message_filter) == std::string_view::npos) {
    return;
  }
  const std::string line = format_line(level, target, message,
                                       static_cast<long long>(::time(nullptr)), settings->colour);
  if (settings->sink) {
    settings->sink(line);
  } else {
    write_all(STDERR_FILENO, line);
  }
}

}  // namespace corv::log
