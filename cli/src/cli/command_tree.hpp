#pragma once
// The program's command tree and the conversion of a parse into the `Cli` record.

#include <string>

#include "cli/cli.hpp"
#include "cli/command.hpp"
#include "cli/matches.hpp"
#include "result.hpp"

namespace corv::cli {

// A fresh tree of every command, help templates applied.
Command build_cli();

// Gives `command` and all its descendants the help layout for their shape.
Command apply_help_templates(Command command);

// The arguments shared by `ssh` and `instance ssh`.
Command add_ssh_arguments(Command command);
Command add_instance_commands(Command command);
Command add_k8s_commands(Command command);

// The records of a successful parse; the error is a parser message (not reached for matches of
// build_cli's tree).
Result<Cli, std::string> cli_from_matches(const Matches& matches);
SshArgs ssh_args_from_matches(const Matches& matches);

}  // namespace corv::cli
