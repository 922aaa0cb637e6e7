/*
 * Tests parse_filter's warnings and its enabled decisions, and format_line's plain and coloured
 * output. parse_filter takes a spec and a callback that receives one message per bad directive.
 * The filter it returns answers enabled(level, target).
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log/log.hpp"

namespace corv::log {
namespace {

struct Spec {
  std::string spec;
  std::vector<std::string> warnings;
};

// Collects every warning parse_filter reports for spec, in the order it reports them.
std::vector<std::string> warnings_of(const std::string& spec) {
  std::vector<std::string> seen;
  parse_filter(spec, [&](std::string_view w) { seen.emplace_back(w); });
  return seen;
}

TEST(LogFilter, WarnsAboutEachBadDirective) {
  // A bad directive warns on its own, while the valid ones beside it, such as 'debug' after
  // 'a=b=c', raise nothing.
  const std::vector<Spec> cases = {
      {"warn", {}},
      {"", {}},
      {"_corv::api=debug,info", {}},
      {"_corv=loud", {"invalid logging spec 'loud'"}},
      {"a=b=c,debug", {"invalid logging spec 'a=b=c'"}},
      {"debug/x/y", {"invalid logging spec 'debug/x/y' (too many '/'s)"}},
  };
  for (const Spec& c : cases) EXPECT_EQ(warnings_of(c.spec), c.warnings) << c.spec;
}

TEST(LogFilter, LongestTargetPrefixDecides) {
  const auto ignore = [](std::string_view) {};
  struct Case {
    std::string spec;
    Level level;
    std::string target;
    bool enabled;
  };
  // A bare level applies to every target, and level names are case-insensitive. A longer matching
  // target prefix overrides a shorter one, whatever their order in the spec. A bare target enables
  // every level for itself and the targets below it, and leaves other targets off. 'off' blocks
  // even errors.
  const std::vector<Case> cases = {
      {"warn", Level::warn, "_corv::api", true},
      {"warn", Level::info, "_corv::api", false},
      {"DEBUG", Level::debug, "", true},
      // Nothing valid left: only errors get through.
      {"", Level::error, "_corv", true},
      {"", Level::warn, "_corv", false},
      {"_corv=loud", Level::warn, "_corv", false},
      {"_corv=loud", Level::error, "_corv", true},
      {"warn,_corv::api=debug", Level::debug, "_corv::api", true},
      {"warn,_corv::api=debug", Level::debug, "_corv::commands", false},
      {"_corv::api=debug,_corv=error", Level::debug, "_corv::api", true},
      {"_corv::api=debug,_corv=error", Level::warn, "_corv::commands::ssh", false},
      {"_corv::api", Level::trace, "_corv::api::http", true},
      {"_corv::api", Level::error, "other", false},
      {"off", Level::error, "_corv", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_filter(c.spec, ignore).enabled(c.level, c.target), c.enabled)
        << c.spec << " " << level_name(c.level) << " " << c.target;
  }
}

TEST(LogLine, PlainShape) {
  // 2026-12-12T14:45:03Z
  const long long t = 1797086703;
  EXPECT_EQ(format_line(Level::debug, "_corv::api", "GET /v2/me took 1.25ms", t, false),
            "[2026-12-12T14:45:03Z DEBUG _corv::api] GET /v2/me took 1.25ms\n");
  // Every line of the message after the first is indented by four spaces.
  EXPECT_EQ(format_line(Level::warn, "", "two\nlines", t, false),
            "[2026-12-12T14:45:03Z WARN ] two\n    lines\n");
  EXPECT_EQ(format_line(Level::error, "x", "", 0, false), "[1970-01-01T00:00:00Z ERROR x] \n");
}

TEST(LogLine, ColourDimsBracketsAndColoursLevel) {
  const std::string line = format_line(Level::info, "t", "m", 0, true);
  // Each bracket is wrapped in dim and the level name, padded to five characters, in green for
  // info. The timestamp and the target stay uncoloured.
  EXPECT_EQ(line, "\x1b[2m[\x1b[0m1970-01-01T00:00:00Z \x1b[32mINFO \x1b[0m t\x1b[2m]\x1b[0m m\n");
}

}  // namespace
}  // namespace corv::log
