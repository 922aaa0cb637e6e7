/*
 * Renders usage lines and help pages from the command model. render_help picks a layout from the
 * command's template and assembles it from usage_line and the sections, each of which goes through
 * render_section to align the help column and continue multi-line help under it. Option lists end
 * with the built-in help flag when the command has it; command lists always end with the help
 * sub-command.
 */
#include "cli/help.hpp"

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

namespace corv::cli {

namespace {

// [OPTIONS] appears only when some option is not required; required options are named in the usage
// line instead.
bool has_options_tag(const Command& command) {
  return std::any_of(command.args.begin(), command.args.end(),
                     [](const Arg& a) { return !a.positional() && !a.required; });
}

struct Entry {
  std::string name;
  std::string help;
};

std::string option_entry(const Arg& arg) {
  // Four spaces stand in for "-h, " so long names line up.
  std::string entry = arg.short_name != 0 ? std::string{'-', arg.short_name, ',', ' '} : "    ";
  entry += "--" + arg.long_name;
  if (!arg.flag()) entry += " <" + arg.value_name + ">";
  return entry;
}

std::string help_with_extras(const Arg& arg) {
  std::string help = arg.help;
  // For num-instances this gives "Number of instances in the bid [default: 1]".
  if (!arg.default_value.empty()) help += " [default: " + arg.default_value + "]";
  if (!arg.possible_values.empty()) {
    help += " [possible values: ";
    for (std::size_t i = 0; i < arg.possible_values.size(); ++i) {
      if (i > 0) help += ", ";
      help += arg.possible_values[i];
    }
    help += "]";
  }
  return help;
}

// "Title:" and one line per entry, the help texts in one column two past the longest entry.
// A multi-line help text continues in that column; its blank lines stay empty.
std::string render_section(std::string_view title, const std::vector<Entry>& entries) {
  // With entries "list" and "list-types" (10 characters), help starts at column 2 + 10 + 2 = 14,
  // and "list" is followed by 10 − 4 + 2 = 8 spaces.
  std::size_t longest = 0;
  for (const Entry& e : entries) longest = std::max(longest, e.name.size());
  const std::string indent(2 + longest + 2, ' ');
  std::string out(title);
  out += ":";
  for (const Entry& e : entries) {
    out += "\n  " + e.name;
    std::string_view help = e.help;
    bool first = true;
    while (true) {
      const std::size_t newline = help.find('\n');
      const std::string_view line = help.substr(0, newline);
      if (first) {
        // An empty first line gets no padding, so no trailing spaces are left on the entry line.
        if (!line.empty()) out += std::string(longest - e.name.size() + 2, ' ');
        first = false;
      } else {
        out += "\n";
        if (!line.empty()) out += indent;
      }
      out += line;
      // npos means this was the last line; otherwise the next pass starts after the newline.
      if (newline == std::string_view::npos) break;
      help.remove_prefix(newline + 1);
    }
  }
  return out;
}

std::string options_section(const Command& command) {
  std::vector<Entry> entries;
  for (const Arg& arg : command.args) {
    if (!arg.positional()) entries.push_back({option_entry(arg), help_with_extras(arg)});
  }
  if (command.help_flag) entries.push_back({option_entry(help_flag_arg()), help_flag_arg().help});
  return entries.empty() ? std::string() : render_section("Options", entries);
}

std::string all_args(const Command& command) {
  std::vector<Entry> positionals;
  for (const Arg& arg : command.args) {
    if (arg.positional()) positionals.push_back({display_form(arg), help_with_extras(arg)});
  }
  std::string out = positionals.empty() ? std::string() : render_section("Arguments", positionals);
  std::string options = options_section(command);
  // A blank line separates the two sections only when both exist.
  if (!out.empty() && !options.empty()) out += "\n\n";
  return out + options;
}

std::string commands_section(const Command& command) {
  std::vector<Entry> entries;
  for (const Command& sub : command.subcommands) entries.push_back({sub.name, sub.about});
  entries.push_back({help_subcommand().name, help_subcommand().about});
  return render_section("Commands", entries);
}

}  // namespace

// Parts come in order: path, [OPTIONS], required options, positionals as declared, then the
// sub-command placeholder, e.g. "cv instance [COMMAND]" or "cv instance <COMMAND>" depending on
// subcommand_required.
std::string usage_line(const Command& command, std::string_view path) {
  std::string usage(path);
  if (has_options_tag(command)) usage += " [OPTIONS]";
  for (const Arg& arg : command.args) {
    if (!arg.positional() && arg.required) usage += " " + display_form(arg);
  }
  for (const Arg& arg : command.args) {
    if (arg.positional()) usage += " " + display_form(arg);
  }
  if (!command.subcommands.empty()) {
    usage += command.subcommand_required ? " <COMMAND>" : " [COMMAND]";
  }
  return usage;
}

std::string render_help(const Command& command, std::string_view path) {
  const std::string usage = usage_line(command, path);
  switch (command.help_template) {
    case HelpTemplate::with_commands:
      return "Usage: " + usage + "\n\n" + command.about + "\n\n" + commands_section(command) +
             "\n\n" + options_section(command) + "\n";
    case HelpTemplate::leaf:
      return "Usage: " + usage + "\n\n" + command.about + "\n\n" + all_args(command) + "\n";
    case HelpTemplate::plain:
      break;
  }
  // The plain layout puts the about text before the usage line.
  return command.about + "\n\nUsage: " + usage + "\n\n" + all_args(command) + "\n";
}

}  // namespace corv::cli
