#pragma once
// The declarative model of a command line: commands with their arguments and sub-commands, as
// the parser reads them and the help renderer shows them.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "result.hpp"

namespace corv::cli {

// A parsed value: text, a 32-bit integer, a price, or the index of one of the allowed values.
struct Choice {
  std::size_t index;
  bool operator==(const Choice&) const = default;
};
using Value = std::variant<std::string, std::int32_t, double, Choice>;

// Turns a word as typed into a value; the error is the reason shown after "invalid value".
using ValueReader = Result<Value, std::string> (*)(std::string_view word);

struct Arg {
  std::string id;
  char short_name = 0;     // 0: no short form
  std::string long_name;   // empty: a positional value
  std::string value_name;  // an option without one is a flag
  std::string help;
  bool required = false;
  // A positional value that takes every later word, whatever it looks like.
  bool trailing = false;
  std::string default_value;                 // empty: none; read like a typed value
  std::vector<std::string> possible_values;  // non-empty: the value is a Choice
  ValueReader reader = nullptr;              // nullptr: the value is the text itself

  bool positional() const { return long_name.empty(); }
  bool flag() const { return !positional() && value_name.empty(); }
};

enum class HelpTemplate {
  plain,          // the parser's own layout (about first), used by `help`
  with_commands,  // usage, about, Commands:, Options:
  leaf,           // usage, about, Arguments:, Options:
};

struct Command {
  std::string name;
  std::string about;
  std::vector<Arg> args;
  std::vector<Command> subcommands;
  // Needs one of its sub-commands; given alone it shows its help as a usage error.
  bool subcommand_required = false;
  bool help_flag = true;  // the `-h, --help` flag the parser adds
  HelpTemplate help_template = HelpTemplate::plain;

  const Command* find_subcommand(std::string_view word) const;
};

// The `-h, --help` flag every command but `help` gets, listed after its own options.
const Arg& help_flag_arg();

// The `help` sub-command every command with sub-commands gets, listed last.
const Command& help_subcommand();

// "--node <NODE>", "--yes", "[BID_NAME]", "[COMMAND]...": how errors and usage lines name an
// argument.
std::string display_form(const Arg& arg);

}  // namespace corv::cli
