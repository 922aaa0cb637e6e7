#pragma once
// After setup: the offer to go on to launching a first workload, which is the program itself
// run again with the word `launch`.

#include <asio/awaitable.hpp>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace corv {

// "{} launch" with the program's file name; "cv" when the path has no usable last component.
std::string launch_hint(std::string_view program_path);

// No without asking when standard input or output is not a terminal; else a yes/no question
// whose default is yes.
asio::awaitable<CliResult<bool>> confirm_launch();

// Runs `{program path} launch` on this terminal and waits. A child that ran and failed is
// reported on standard error and still counts as success; only a start failure is an error.
asio::awaitable<CliResult<Unit>> launch_onboarding(const std::string& program_path);

// The wizard's last step: the question, then the child or the hint for later. Fails only when
// the question could not be asked.
asio::awaitable<CliResult<Unit>> offer_launch(const std::string& program_path);

}  // namespace corv
