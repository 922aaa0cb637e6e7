#pragma once
// One node of a bid: when it is ready, the `ssh` argument vectors for it, and the replacement of
// the whole process (the Python host included) with `ssh`.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "models/instance.hpp"
#include "util/error.hpp"

namespace corv {

// Running, with a destination that is present and not empty.
bool instance_ready(const models::InstanceModel& instance);

// The remote user is always ubuntu: "ubuntu@{destination}".
std::string ssh_target(std::string_view destination);
// The words joined by one blank; only shown, the words travel apart.
std::string command_text(const std::vector<std::string>& words);

// `ssh`, the target, then each word unchanged. No option is ever added.
std::vector<std::string> ssh_argv(std::string_view destination,
                                  const std::vector<std::string>& words = {});

// The upper bound of the valid range never goes below 0.
std::string node_range_message(std::int32_t node, std::string_view bid_name,
                               std::size_t node_count);

// The operating system's error text beneath the context a process helper put on it.
std::string innermost_message(const CliError& error);

CliError ssh_exec_error(std::string_view system_error);

// Print their lines and become `ssh`; they return only in show mode (success) or on failure.
CliResult<Unit> exec_ssh_shell(const models::InstanceModel& instance, std::size_t index,
                               std::size_t node_count, bool show);
CliResult<Unit> exec_ssh_command(const models::InstanceModel& instance, std::size_t index,
                                 const std::vector<std::string>& words, bool show);

}  // namespace corv
