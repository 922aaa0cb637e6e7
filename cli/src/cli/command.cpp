/*
 * Holds the shared helpers of the command model: sub-command lookup by exact name, the built-in
 * help flag and help sub-command, and the display text of an argument. The two built-ins are
 * function-local statics, built once and returned by reference.
 */
#include "cli/command.hpp"

namespace corv::cli {

const Command* Command::find_subcommand(std::string_view word) const {
  for (const Command& sub : subcommands) {
    if (sub.name == word) return &sub;
  }
  return nullptr;
}

const Arg& help_flag_arg() {
  static const Arg flag{.id = "help", .short_name = 'h', .long_name = "help", .help = "Print help"};
  return flag;
}

const Command& help_subcommand() {
  static const Command help{
      .name = "help",
      .about = "Print this message or the help of the given subcommand(s)",
      .args = {Arg{.id = "subcommand",
                   .value_name = "COMMAND",
                   .help = "Print help for the subcommand(s)",
                   .trailing = true}},
      .help_flag = false,
  };
  return help;
}

std::string display_form(const Arg& arg) {
  if (arg.positional()) {
    // Required positionals read "<NAME>", optional ones "[NAME]"; trailing ones add "...", giving
    // "[COMMAND]...".
    std::string form = arg.required ? "<" + arg.value_name + ">" : "[" + arg.value_name + "]";
    if (arg.trailing) form += "...";
    return form;
  }
  std::string form = "--" + arg.long_name;
  if (!arg.flag()) form += " <" + arg.value_name + ">";
  return form;
}

}  // namespace corv::cli
