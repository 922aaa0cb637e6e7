/*
 * Tests the helpers behind the ssh commands: splitting a node's output bytes into lines and
 * prefixing each with the node index, building ssh argument vectors and their display text, the
 * node-index range message, the readiness check, and the instance picker's filtering, age cut-off
 * and row formatting. entry() builds picker input from a fixture instance with a chosen name,
 * status and created_at.
 */
#include <gtest/gtest.h>

#include "commands/ssh_parallel.hpp"
#include "commands/ssh_picker.hpp"
#include "commands/ssh_session.hpp"
#include "output/records_fixture.hpp"

namespace corv {
namespace {

using Lines = std::vector<std::string>;
using models::InstanceStatus;

// Only LF splits lines, and a CR directly before it is dropped. A final LF ends the last line
// without adding an empty one, and empty input gives no lines. Invalid UTF-8 becomes U+FFFD: the
// truncated two-byte sequence yields a single mark, not one per byte.
TEST(OutputLines, SplitOnLineFeedOnly) {
  const struct {
    std::string bytes;
    Lines lines;
  } cases[] = {
      {"", {}},
      {"\n", {""}},
      {"a\r\nb\n", {"a", "b"}},
      {"a\n\nb", {"a", "", "b"}},
      {"a\rb\n", {"a\rb"}},    // a lone CR stays
      {"tail\r", {"tail\r"}},  // so does one at the very end
      {"\r\n\r\n", {"", ""}},
      {"x\xFFy\n\xE2\x82\n", {"x\xEF\xBF\xBDy", "\xEF\xBF\xBD"}},  // one mark per broken sequence
  };
  for (const auto& c : cases) EXPECT_EQ(output_lines(c.bytes), c.lines) << c.bytes;
}

TEST(OutputLines, PrefixEveryLineWithItsNode) {
  // Every line, including the empty middle one, gets the "[node-N] " prefix. A last line without
  // LF still ends with one. Empty input prints nothing.
  EXPECT_EQ(prefixed_lines(2, "a\r\n\nb"), "[node-2] a\n[node-2] \n[node-2] b\n");
  EXPECT_EQ(prefixed_lines(0, ""), "");
}

// The host gets "ubuntu@" in front. Every remote word stays a separate element, unquoted,
// including the empty one and the one with a space. command_text joins the words with single
// spaces, so the empty last word leaves a trailing space.
TEST(SshSession, ArgumentVectorsKeepEveryWordApart) {
  EXPECT_EQ(ssh_argv("10.0.0.5"), (Lines{"ssh", "ubuntu@10.0.0.5"}));
  EXPECT_EQ(ssh_argv("h", {"echo", "a b", "", "-o"}),
            (Lines{"ssh", "ubuntu@h", "echo", "a b", "", "-o"}));
  EXPECT_EQ(command_text({"echo", "a b", ""}), "echo a b ");
}

// The valid range is 0 to count minus 1, and a negative index is printed as given.
TEST(SshSession, NodeRangeMessage) {
  EXPECT_EQ(node_range_message(3, "train", 3),
            "Node index 3 out of range. Bid 'train' has 3 instance(s) (valid: 0-2).");
  EXPECT_EQ(node_range_message(-1, "train", 1),
            "Node index -1 out of range. Bid 'train' has 1 instance(s) (valid: 0-0).");
  // The upper bound never goes below 0.
  EXPECT_EQ(node_range_message(0, "x", 0),
            "Node index 0 out of range. Bid 'x' has 0 instance(s) (valid: 0-0).");
}

// The fixture instance is running but has no destination, so it starts not ready. An empty
// destination counts as none.
TEST(SshSession, ReadyNeedsRunningAndADestination) {
  models::InstanceModel i = testing::instance("q", "n");
  EXPECT_FALSE(instance_ready(i));
  i.ssh_destination = "";
  EXPECT_FALSE(instance_ready(i));
  i.ssh_destination = "h";
  EXPECT_TRUE(instance_ready(i));
  i.status = InstanceStatus::StatusStarting;
  EXPECT_FALSE(instance_ready(i));
}

// The qid is "q_" plus the name.
ProjectInstance entry(std::string name, InstanceStatus status, std::string created_at) {
  ProjectInstance e = testing::project_instance("q_" + name, std::move(name));
  e.instance.status = status;
  e.instance.created_at = std::move(created_at);
  return e;
}

// Error and Terminated entries give no choice, and each such status is recorded in filtered only
// the first time it is seen. Running entries are available; Stopped entries are kept but
// unavailable.
TEST(InstancePicker, TerminatedAndFailedAreLeftOutOnce) {
  std::vector<InstanceStatus> filtered;
  const auto t = "2025-03-01T00:00:00Z";
  EXPECT_FALSE(to_instance_choice(entry("a", InstanceStatus::StatusError, t), filtered));
  EXPECT_FALSE(to_instance_choice(entry("b", InstanceStatus::StatusTerminated, t), filtered));
  EXPECT_FALSE(to_instance_choice(entry("c", InstanceStatus::StatusError, t), filtered));
  EXPECT_EQ(filtered, (std::vector{InstanceStatus::StatusError, InstanceStatus::StatusTerminated}));
  EXPECT_TRUE(
      to_instance_choice(entry("d", InstanceStatus::StatusRunning, t), filtered)->available);
  EXPECT_FALSE(
      to_instance_choice(entry("e", InstanceStatus::StatusStopped, t), filtered)->available);
}

// Only unavailable entries can be old, so running-old is skipped. An entry is old when its
// created_at parses to an instant strictly before the cut-off. at-cutoff is equal, not before, and
// an unreadable date is never old. Old entries are hidden unless the last flag is true.
TEST(InstancePicker, OldEntriesCompareInstantsNotTexts) {
  std::vector<InstanceChoice> entries = {
      {entry("running-old", InstanceStatus::StatusRunning, "2025-01-01T00:00:00Z"), true},
      {entry("stopped-old", InstanceStatus::StatusStopped, "2025-01-01T00:00:00Z"), false},
      // Later in text order than the cut-off, but earlier as an instant.
      {entry("offset", InstanceStatus::StatusStopped, "2025-03-01T01:00:00+02:00"), false},
      {entry("at-cutoff", InstanceStatus::StatusStopped, "2025-03-01T00:00:00Z"), false},
      {entry("unreadable", InstanceStatus::StatusStopped, "long ago"), false},
  };
  const Instant cutoff = *parse_rfc3339("2025-03-01T00:00:00Z");
  const std::vector<std::size_t> old = find_old_entries(entries, cutoff);
  EXPECT_EQ(old, (std::vector<std::size_t>{1, 2}));
  EXPECT_EQ(visible_entry_indices(entries, old, false), (std::vector<std::size_t>{0, 3, 4}));
  EXPECT_EQ(visible_entry_indices(entries, old, true), (std::vector<std::size_t>{0, 1, 2, 3, 4}));
}

// A row reads name | type | GPUs | region | status | creator | age. The region field is left out
// when unset. GPUs read "unknown" for a zero-GPU type or a type missing from the map. An
// unreadable created_at gives "unknown age". Unavailable rows are wrapped in escape codes and end
// with "[unavailable]". gpu-1 was created 2h 30m before the clock.
TEST(InstancePicker, RowTexts) {
  FixedClock clock(*parse_rfc3339("2025-03-01T12:30:00Z"));
  ProjectInstance running = entry("gpu-1", InstanceStatus::StatusRunning, "2025-03-01T10:00:00Z");
  running.instance.instance_type = "it_h100";
  running.instance.region = "us-east-1";
  ProjectInstance starting = entry("gpu-2", InstanceStatus::StatusStarting, "bad");
  starting.instance.instance_type = "it_cpu";  // no GPUs
  ProjectInstance unknown = entry("gpu-3", InstanceStatus::StatusRunning, "2025-03-01T12:00:00Z");
  unknown.instance.instance_type = "it_gone";  // not in the map
  const std::vector<InstanceChoice> entries = {{running, true}, {starting, false}, {unknown, true}};
  InstanceTypeMap types;
  types["it_h100"] = testing::instance_type("it_h100", "8xH100");
  types["it_cpu"] = testing::instance_type("it_cpu", "cpu");
  types["it_cpu"].num_gpus = 0;
  EXPECT_EQ(format_instance_choices({0, 1, 2}, entries, types),
            (Lines{"gpu-1 | it_h100 | 8x H100 | us-east-1 | StatusRunning | user_1 | 2h 30m ago",
                   "\x1b[31mgpu-2 | it_cpu | unknown | StatusStarting | user_1 | unknown age "
                   "[unavailable]\x1b[0m",
                   "gpu-3 | it_gone | unknown | StatusRunning | user_1 | 30m ago"}));
}

}  // namespace
}  // namespace corv
