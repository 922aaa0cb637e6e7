/*
 * Builds the `ssh` invocation for one node of a bid and either prints it or replaces the running
 * process with it. ssh_target, ssh_argv and command_text shape the target and arguments, while the
 * two exec functions check the destination and print a line. In show mode they return success
 * without running anything; otherwise replace_with_ssh hands the vector to replace_process.
 * Control comes back from that call only when the replacement fails, and then the deepest cause's
 * text becomes the ssh error.
 */
#include "commands/ssh_session.hpp"

#include <fmt/format.h>

#include "util/output.hpp"
#include "process/process.hpp"
#include "text/text_forms.hpp"

namespace corv {

namespace {

// Shared by both exec functions, which reject only a destination that is absent, not one that is
// empty.
constexpr std::string_view kNoDestination =
    "Instance does not have an SSH destination yet. It may still be provisioning.";

// replace_process hands back a CliError only when it returns, so reaching this line always means
// the exec failed; only the innermost cause text is kept.
CliResult<Unit> replace_with_ssh(const std::vector<std::string>& argv) {
  return Err{ssh_exec_error(innermost_message(replace_process(argv)))};
}

}  // namespace

// Follows the cause links to the end of the chain; an error with no cause yields its own message.
std::string innermost_message(const CliError& error) {
  const CliError* inner = &error;
  while (inner->cause() != nullptr) inner = inner->cause();
  return inner->message();
}

bool instance_ready(const models::InstanceModel& instance) {
  return instance.status == models::InstanceStatus::StatusRunning &&
         instance.ssh_destination.has_value() && !instance.ssh_destination->empty();
}

std::string ssh_target(std::string_view destination) {
  return fmt::format("ubuntu@{}", destination);
}

std::string command_text(const std::vector<std::string>& words) {
  return fmt::format("{}", fmt::join(words, " "));
}

std::vector<std::string> ssh_argv(std::string_view destination,
                                  const std::vector<std::string>& words) {
  std::vector<std::string> argv{"ssh", ssh_target(destination)};
  argv.insert(argv.end(), words.begin(), words.end());
  return argv;
}

std::string node_range_message(std::int32_t node, std::string_view bid_name,
                               std::size_t node_count) {
  // Guards the unsigned subtraction: a count of 0 shows "valid: 0-0" instead of a wrapped huge
  // number, and a count of 3 shows "0-2".
  const std::size_t last = node_count == 0 ? 0 : node_count - 1;
  return fmt::format("Node index {} out of range. Bid '{}' has {} instance(s) (valid: 0-{}).", node,
                     escaped(bid_name), node_count, last);
}

CliError ssh_exec_error(std::string_view system_error) {
  return CliError(fmt::format("Failed to execute ssh: {}", system_error));
}

CliResult<Unit> exec_ssh_shell(const models::InstanceModel& instance, std::size_t index,
                               std::size_t node_count, bool show) {
  if (!instance.ssh_destination) return cli_error(std::string(kNoDestination));
  const std::string target = ssh_target(*instance.ssh_destination);
  // Show mode tags the line with the node only when the bid has two or more nodes.
  if (show) {
    if (node_count < 2) {
      print_out("ssh {}\n", escaped(target));
    } else {
      print_out("[node-{}] ssh {}\n", index, escaped(target));
    }
    return Unit{};
  }
  if (node_count < 2) {
    print_out("Connecting to {}...\n", escaped(target));
  } else {
    // Index and count are printed as passed, e.g. index 1 with count 3 gives "(node 1/3)".
    print_out("Connecting to {} (node {}/{})...\n", escaped(target), index, node_count);
  }
  // The default empty word list gives just {"ssh", "ubuntu@host"}, an interactive shell.
  return replace_with_ssh(ssh_argv(*instance.ssh_destination));
}

CliResult<Unit> exec_ssh_command(const models::InstanceModel& instance, std::size_t index,
                                 const std::vector<std::string>& words, bool show) {
  if (!instance.ssh_destination) return cli_error(std::string(kNoDestination));
  const std::string target = ssh_target(*instance.ssh_destination);
  if (show) {
    // Unlike the shell variant, command lines always carry the node tag, whatever the node count.
    print_out("[node-{}] ssh {} {}\n", index, escaped(target), command_text(words));
    return Unit{};
  }
  print_out("[node-{}] Running: {}\n", index, command_text(words));
  // The words follow the target as separate elements, e.g. {"ssh", "ubuntu@host", "ls", "-l"}.
  return replace_with_ssh(ssh_argv(*instance.ssh_destination, words));
}

}  // namespace corv
