/*
 * Matches an argument list against a command tree, one level at a time. parse builds the root
 * Matches and a Reader, whose read_root either hands the top level's pass-through words to its
 * trailing argument or reads the top level like any nested one. Each level gets a State holding
 * its positionals, the option waiting for a value and whether only positionals remain. take_word
 * routes each word to an option, positional or sub-command handler, and naming a sub-command hands
 * the shared word cursor to a nested read of it. Help requests and mistakes leave as a ParseError,
 * mostly built by usage_error, which stops the parse at once.
 */
#include "cli/parser.hpp"

#include <algorithm>
#include <cstddef>
#include <optional>

#include "cli/help.hpp"
#include "cli/similarity.hpp"
#include "cli/text_helpers.hpp"
#include "util/env.hpp"
#include "util/output.hpp"

namespace corv::cli {

// Only a requested help display goes to standard output; usage errors and the help shown in place
// of a missing sub-command go to standard error.
void ParseError::print() const {
  if (is_help_display()) {
    write_out(text_);
  } else {
    write_err(text_);
  }
}

std::string program_name_for_usage(const std::vector<std::string>& args) {
  if (args.empty()) return "cv";
  std::string_view path = args.front();
  // A trailing "/" or "/." names the same directory entry.
  while (true) {
    // The size checks keep a lone "/" intact: "/usr/bin/cv/./" loses "/" and then "/." to become
    // "/usr/bin/cv", while "/" stays and yields an empty name below.
    if (path.size() > 1 && path.back() == '/') {
      path.remove_suffix(1);
    } else if (path.size() > 2 && path.substr(path.size() - 2) == "/.") {
      path.remove_suffix(2);
    } else {
      break;
    }
  }
  const std::size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // An empty name, as from "/", and the entries "." and ".." fall back to the default name.
  if (name.empty() || name == "." || name == "..") return "cv";
  return std::string(name);
}

namespace {

using Status = Result<Unit, ParseError>;

constexpr std::string_view kTryHelp = "\n\nFor more information, try '--help'.\n";

// "error: " and the message, the tips, the usage line when given, and the pointer to --help.
ParseError usage_error(std::string_view message, const std::vector<std::string>& tips,
                       const std::optional<std::string>& usage) {
  std::string text = "error: ";
  text += message;
  if (!tips.empty()) text += "\n";
  for (const std::string& tip : tips) text += "\n  tip: " + tip;
  if (usage) text += "\n\nUsage: " + *usage;
  text += kTryHelp;
  return ParseError(ParseError::Kind::usage_error, std::move(text));
}

// Empty when the argument has no fixed choices, so callers can append it unconditionally;
// otherwise it reads like "\n  [possible values: a, b]".
std::string possible_values_line(const Arg& arg) {
  if (arg.possible_values.empty()) return "";
  std::string line = "\n  [possible values: ";
  for (std::size_t i = 0; i < arg.possible_values.size(); ++i) {
    if (i > 0) line += ", ";
    line += arg.possible_values[i];
  }
  return line + "]";
}

ParseError missing_value(const Arg& arg) {
  return usage_error("a value is required for '" + display_form(arg) + "' but none was supplied" +
                         possible_values_line(arg),
                     {}, std::nullopt);
}

// A lone "-" is no option, so it reaches the positional handling as an ordinary value.
bool looks_like_option(std::string_view word) { return word.size() > 1 && word[0] == '-'; }

// The words of one command line, read left to right by one level of the tree after another.
class Reader {
 public:
  explicit Reader(const std::vector<std::string>& args) : words_(args) {}

  Status read_root(const Command& root, std::string path, Matches& out, PassThrough pass_through) {
    // Pass-through applies only to a root that has both sub-commands and a trailing argument; any
    // other root is read like a nested level.
    const bool passes_through =
        !root.subcommands.empty() &&
        std::any_of(root.args.begin(), root.args.end(), [](const Arg& a) { return a.trailing; });
    if (!passes_through) return read_command(root, path, out);
    // When refused, the trailing argument is dropped from the positionals and a sub-command
    // becomes mandatory, so a wrong first word gets a nested level's error.
    if (pass_through == PassThrough::refused) {
      return read_command(root, path, out, /*without_pass_through=*/true);
    }
    // Only the first word is looked at: a command, help, or the start of the pass-through words.
    if (next_ >= words_.size()) return Unit{};
    const std::string& first = words_[next_];
    if (const Command* sub = root.find_subcommand(first)) {
      ++next_;
      return enter(*sub, path, out);
    }
    if (first == "help") {
      ++next_;
      return Err{show_help_of_path(root, path)};
    }
    if (first == "-h" || first == "--help") return Err{help_display(root, path)};
    // A leading "--" is consumed so it does not become a value: "cv -- --version" passes only
    // "--version" on. Words after the first are never interpreted as options.
    if (first == "--") ++next_;
    // The dereference cannot miss, because passes_through already established that such an
    // argument exists.
    const Arg& trailing =
        *std::find_if(root.args.begin(), root.args.end(), [](const Arg& a) { return a.trailing; });
    // An entry is created only when words remain, so no words or a bare "--" leave the trailing
    // argument unmatched.
    if (next_ < words_.size()) {
      std::vector<Value>& values = out.insert(trailing.id);
      for (; next_ < words_.size(); ++next_) values.emplace_back(words_[next_]);
    }
    return Unit{};
  }

 private:
  // Per-level reading state; it holds references to the level's command, path and matches, so it
  // must not outlive the read_command call that creates it.
  struct State {
    const Command& command;
    const std::string& path;
    Matches& out;
    std::vector<const Arg*> positionals;
    // The next positional to fill; a trailing positional is never passed, it keeps taking words.
    std::size_t positional_index = 0;
    bool positional_only = false;  // after "--", or once a trailing value has started
    const Arg* pending = nullptr;  // an option waiting for its value

    // The next positional takes words that begin with a hyphen.
    bool hyphen_values_now() const {
      return positional_index < positionals.size() && positionals[positional_index]->trailing;
    }
    std::string usage() const { return usage_line(command, path); }
  };

  ParseError help_display(const Command& command, const std::string& path) const {
    return ParseError(ParseError::Kind::help, render_help(command, path));
  }

  // The sub-command's matches hang off the parent's, and its reading continues from the shared
  // next_, so it sees only the words after its name.
  Status enter(const Command& sub, const std::string& path, Matches& out) {
    out.subcommand = std::make_unique<Matches>();
    out.subcommand->command = sub.name;
    return read_command(sub, path + " " + sub.name, *out.subcommand);
  }

  // `help` followed by a command path: that command's help, or an error naming the first word
  // that is no sub-command of the command reached so far.
  ParseError show_help_of_path(const Command& command, const std::string& path) {
    // Consumes every remaining word: "cv help a b" walks root, then a, then b. "help" counts as a
    // step only under a command with sub-commands, so "cv help help" shows the help sub-command's
    // own help.
    const Command* target = &command;
    std::string target_path = path;
    for (; next_ < words_.size(); ++next_) {
      const std::string& word = words_[next_];
      const Command* sub = target->find_subcommand(word);
      if (sub == nullptr && word == "help" && !target->subcommands.empty()) {
        sub = &help_subcommand();
      }
      if (sub == nullptr) {
        return usage_error("unrecognized subcommand '" + word + "'", {},
                           usage_line(*target, target_path));
      }
      target = sub;
      target_path += " " + word;
    }
    return help_display(*target, target_path);
  }

  static const Arg* find_long(const Command& command, std::string_view name) {
    // The built-in help option is checked before the declared ones, so with help_flag set a
    // declared "--help" or "-h" is never found.
    if (command.help_flag && name == "help") return &help_flag_arg();
    for (const Arg& arg : command.args) {
      if (!arg.positional() && arg.long_name == name) return &arg;
    }
    return nullptr;
  }

  static const Arg* find_short(const Command& command, char c) {
    if (command.help_flag && c == 'h') return &help_flag_arg();
    for (const Arg& arg : command.args) {
      if (arg.short_name != 0 && arg.short_name == c) return &arg;
    }
    return nullptr;
  }

  // A word that names options of this command only (a value attached to the last one aside).
  static bool is_known_option_word(const Command& command, std::string_view word) {
    if (word.substr(0, 2) == "--") {
      // Without '=' the find yields npos, and npos - 2 as a length takes the rest, so "--name" and
      // "--name=x" both look up "name".
      return find_long(command, word.substr(2, word.find('=') - 2)) != nullptr;
    }
    // In a short cluster every letter must be known up to the first value-taking option, whose
    // remainder is its value: "-vi9" is known when v is a flag and i takes a value, "-vz" is not
    // when z is unknown.
    for (std::size_t i = 1; i < word.size(); ++i) {
      const Arg* arg = find_short(command, word[i]);
      if (arg == nullptr) return false;
      if (!arg->flag() && arg != &help_flag_arg()) return true;
    }
    return true;
  }

  Status store_value(const State& s, const Arg& arg, std::string_view word) {
    std::vector<Value>& values = s.out.insert(arg.id);
    // Fixed choices are stored as an index into possible_values, not as text: with values {"a",
    // "b"} the word "b" stores Choice{1}. The match is exact and case-sensitive.
    if (!arg.possible_values.empty()) {
      const auto& names = arg.possible_values;
      const auto found = std::find(names.begin(), names.end(), word);
      if (found != names.end()) {
        values.emplace_back(Choice{static_cast<std::size_t>(found - names.begin())});
        return Unit{};
      }
      const std::string shown = lossy_utf8(word);
      // An empty word gets the missing-value wording, as for "--mode=" with nothing after the
      // sign.
      const std::string first_line =
          shown.empty()
              ? "a value is required for '" + display_form(arg) + "' but none was supplied"
              : "invalid value '" + shown + "' for '" + display_form(arg) + "'";
      std::vector<std::string> tips;
      if (auto similar = most_similar(shown, names)) {
        tips.push_back("a similar value exists: '" + *similar + "'");
      }
      return Err{usage_error(first_line + possible_values_line(arg), tips, std::nullopt)};
    }
    // Only free-form values are checked for UTF-8 here; a malformed word for a fixed choice has
    // already failed above, shown with replacement characters.
    if (!is_valid_utf8(word)) {
      return Err{usage_error("invalid UTF-8 was detected in one or more arguments", {}, s.usage())};
    }
    if (arg.reader == nullptr) {
      values.emplace_back(std::string(word));
      return Unit{};
    }
    // A reader's error text is appended after ": " to the invalid-value line.
    auto read = arg.reader(word);
    if (!read) {
      return Err{usage_error("invalid value '" + std::string(word) + "' for '" + display_form(arg) +
                                 "': " + read.error(),
                             {}, std::nullopt)};
    }
    values.push_back(std::move(*read));
    return Unit{};
  }

  Status check_repeat(const State& s, const Arg& arg) {
    // Any earlier entry for the argument, flag or value, makes a second use an error; defaults are
    // added only after all words are read, so they never trigger this.
    if (s.out.find(arg.id) == nullptr) return Unit{};
    return Err{usage_error("the argument '" + display_form(arg) + "' cannot be used multiple times",
                           {}, s.usage())};
  }

  // An option found by its long or short form, with the text attached to it after "=" if any.
  Status take_option(State& s, const Arg& arg, std::optional<std::string_view> attached) {
    // The help option is treated like a flag: an attached value is rejected before help is shown,
    // so "--help=x" is a usage error.
    if (arg.flag() || &arg == &help_flag_arg()) {
      if (attached) {
        return Err{usage_error("unexpected value '" + std::string(*attached) + "' for '" +
                                   display_form(arg) + "' found; no more were expected",
                               {}, s.usage())};
      }
      if (&arg == &help_flag_arg()) return Err{help_display(s.command, s.path)};
      if (auto repeated = check_repeat(s, arg); !repeated) return repeated;
      // A flag is recorded only by the presence of its id, with no values.
      s.out.insert(arg.id);
      return Unit{};
    }
    // The repeat check runs when the option is named, not when its value arrives, so "--n 1 --n"
    // fails at the second name.
    if (auto repeated = check_repeat(s, arg); !repeated) return repeated;
    if (attached) return store_value(s, arg, *attached);
    // Without an attached value the option waits, and take_word decides whether the next word
    // becomes its value.
    s.pending = &arg;
    return Unit{};
  }

  ParseError unknown_argument(const State& s, const std::string& word,
                              std::optional<std::string> similar) {
    std::vector<std::string> tips;
    if (similar) tips.push_back("a similar argument exists: '--" + *similar + "'");
    const bool trailing = std::any_of(s.positionals.begin(), s.positionals.end(),
                                      [](const Arg* a) { return a->trailing; });
    // The "--" tip is offered when the command has positionals and either no similar option was
    // found or a trailing positional could take the word.
    if (!s.positionals.empty() && (!similar || trailing)) {
      tips.push_back("to pass '" + word + "' as a value, use '-- " + word + "'");
    }
    return usage_error("unexpected argument '" + word + "' found", tips, s.usage());
  }

  Status take_long(State& s, std::string_view word) {
    const std::size_t equals = word.find('=');
    // For "--max=3" equals is 5, so name becomes "max" and attached "3"; "--max=" attaches an
    // empty value.
    const std::string_view name =
        word.substr(2, equals == std::string_view::npos ? equals : equals - 2);
    std::optional<std::string_view> attached;
    if (equals != std::string_view::npos) attached = word.substr(equals + 1);
    if (const Arg* arg = find_long(s.command, name)) return take_option(s, *arg, attached);
    // An unknown long option becomes a value only when the next positional is a trailing one.
    if (s.hyphen_values_now()) return take_positional(s, word);
    std::vector<std::string> longs;
    for (const Arg& arg : s.command.args) {
      if (!arg.positional()) longs.push_back(arg.long_name);
    }
    // Suggestions cover the declared long names plus the built-in "help", the same set find_long
    // accepts.
    if (s.command.help_flag) longs.push_back("help");
    return Err{unknown_argument(s, "--" + std::string(name), most_similar(name, longs))};
  }

  Status take_shorts(State& s, std::string_view word) {
    // A hyphen word goes to a trailing positional unless it names this command's options; a known
    // option always wins.
    if (s.hyphen_values_now() && !is_known_option_word(s.command, word)) {
      return take_positional(s, word);
    }
    // Flags in a cluster are taken in turn, so "-ab" sets both; an unknown letter fails after the
    // letters before it were recorded, and the error names only that letter.
    for (std::size_t i = 1; i < word.size(); ++i) {
      const Arg* arg = find_short(s.command, word[i]);
      if (arg == nullptr) {
        return Err{unknown_argument(s, std::string{'-', word[i]}, std::nullopt)};
      }
      if (arg->flag() || arg == &help_flag_arg()) {
        if (auto taken = take_option(s, *arg, std::nullopt); !taken) return taken;
        continue;
      }
      // The rest of the word is the value ("-ikey", "-i=key"); none means the next word.
      std::string_view rest = word.substr(i + 1);
      std::optional<std::string_view> attached;
      if (!rest.empty()) attached = rest.front() == '=' ? rest.substr(1) : rest;
      return take_option(s, *arg, attached);
    }
    return Unit{};
  }

  Status take_positional(State& s, std::string_view word) {
    if (s.positional_index >= s.positionals.size()) {
      return Err{
          usage_error("unexpected argument '" + std::string(word) + "' found", {}, s.usage())};
    }
    const Arg& arg = *s.positionals[s.positional_index];
    if (auto stored = store_value(s, arg, word); !stored) return stored;
    // A trailing positional stays current and switches the level to positional-only, so every
    // later word, hyphen or not, joins its values.
    if (arg.trailing) {
      s.positional_only = true;
    } else {
      ++s.positional_index;
    }
    return Unit{};
  }

  // A plain word where a command with sub-commands expects one of them.
  Status take_subcommand(State& s, const std::string& word) {
    // Reached only once all positionals are filled; "help" is accepted though it is no declared
    // sub-command, and it is also offered among the suggestions.
    if (const Command* sub = s.command.find_subcommand(word)) return enter(*sub, s.path, s.out);
    if (word == "help") return Err{show_help_of_path(s.command, s.path)};
    std::vector<std::string> names;
    for (const Command& sub : s.command.subcommands) names.push_back(sub.name);
    names.push_back("help");
    std::vector<std::string> tips;
    if (auto similar = most_similar(word, names)) {
      tips.push_back("a similar subcommand exists: '" + *similar + "'");
    }
    return Err{usage_error("unrecognized subcommand '" + word + "'", tips, s.usage())};
  }

  Status take_word(State& s, const std::string& word) {
    // The order matters: positional-only mode overrides everything, then a pending option claims
    // its value, then "--", long options, short options, sub-commands and positionals are tried.
    if (s.positional_only) return take_positional(s, word);
    if (s.pending != nullptr) {
      // A pending option takes a word not starting with '-' (or a lone "-"), or, while the next
      // positional is trailing, any hyphen word other than "--" and known options. Otherwise
      // "--limit -5" falls through and "-5" is reported as an unexpected argument.
      const bool value = !looks_like_option(word) || (s.hyphen_values_now() && word != "--" &&
                                                      !is_known_option_word(s.command, word));
      if (value) {
        const Arg& arg = *std::exchange(s.pending, nullptr);
        return store_value(s, arg, word);
      }
      // An unknown option is reported as such; anything else leaves the option without value.
      if (word == "--" || is_known_option_word(s.command, word)) {
        return Err{missing_value(*s.pending)};
      }
    }
    if (word == "--") {
      s.positional_only = true;
      return Unit{};
    }
    // The length check keeps a bare "--", which was handled above, out of long-option parsing.
    if (word.size() > 2 && word.substr(0, 2) == "--") return take_long(s, word);
    if (looks_like_option(word)) return take_shorts(s, word);
    // Sub-commands are tried only after every positional is filled; since a trailing positional is
    // never passed, a level that has one never takes a sub-command here.
    if (!s.command.subcommands.empty() && s.positional_index >= s.positionals.size()) {
      return take_subcommand(s, word);
    }
    return take_positional(s, word);
  }

  // `without_pass_through`: the command's trailing words have no taker, so it takes none and
  // needs one of its sub-commands instead.
  Status read_command(const Command& command, const std::string& path, Matches& out,
                      bool without_pass_through = false) {
    State s{command, path, out, {}};
    for (const Arg& arg : command.args) {
      // The declaration order of the arguments sets the positional order.
      if (arg.positional() && !(without_pass_through && arg.trailing)) {
        s.positionals.push_back(&arg);
      }
    }
    while (next_ < words_.size()) {
      const std::string& word = words_[next_++];
      if (auto taken = take_word(s, word); !taken) return taken;
      // Once a sub-command has been entered, this level's pending, required and default checks
      // below are not reached.
      if (out.subcommand) return Unit{};  // the sub-command has read the remaining words
    }
    if (s.pending != nullptr) return Err{missing_value(*s.pending)};
    // A level that ends without its sub-command shows its full help as a usage error.
    if (command.subcommand_required || without_pass_through) {
      return Err{ParseError(ParseError::Kind::help_as_usage_error, render_help(command, path))};
    }
    std::string missing;
    // All missing required arguments are listed together, each on its own indented line.
    for (const Arg& arg : command.args) {
      if (arg.required && out.find(arg.id) == nullptr) missing += "\n  " + display_form(arg);
    }
    if (!missing.empty()) {
      return Err{usage_error("the following required arguments were not provided:" + missing, {},
                             s.usage())};
    }
    for (const Arg& arg : command.args) {
      // Defaults go through store_value, so they are checked against possible values and typed
      // readers just like typed words; being applied after the required check, they never satisfy
      // it.
      if (!arg.default_value.empty() && out.find(arg.id) == nullptr) {
        if (auto stored = store_value(s, arg, arg.default_value); !stored) return stored;
      }
    }
    return Unit{};
  }

  const std::vector<std::string>& words_;
  std::size_t next_ = 1;  // the program name is never matched
};

}  // namespace

Result<Matches, ParseError> parse(const Command& root, const std::vector<std::string>& args,
                                  PassThrough pass_through) {
  // The root's matches are named after the command, while usage lines and help use the program
  // name taken from args.
  Matches matches;
  matches.command = root.name;
  Reader reader(args);
  if (auto read = reader.read_root(root, program_name_for_usage(args), matches, pass_through);
      !read) {
    return Err{std::move(read).error()};
  }
  return matches;
}

}  // namespace corv::cli
