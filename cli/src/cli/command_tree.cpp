/*
 * Builds the program's command tree and turns a finished parse back into the `Cli` record. Small
 * local builders make `Arg` and `Command` values and return them by value so they nest inside
 * initializer lists. The add_* functions take a command, append arguments or sub-commands and
 * return it, and build_cli chains them under the root before applying help templates to the whole
 * tree. cli_from_matches walks the `Matches` chain one or two levels deep and reads arguments by
 * the same string ids the tree declares, so an id renamed in one place must be renamed in the
 * other.
 */
#include "cli/command_tree.hpp"

#include <utility>

#include "cli/value_readers.hpp"
#include "config/endpoints.hpp"

namespace corv::cli {

namespace {

// Built at call time so the default API URL and console URL are spliced between raw string
// literals, which keep the `${...}` text and the line layout verbatim; help prints this about text
// as it stands, unwrapped.
std::string setup_text() {
  return std::string(R"(Configure CLI with API key and default project.

This interactive command creates or updates the config file at:
  ${XDG_CONFIG_HOME:-~/.config}/corvane/config.yaml

ENVIRONMENT VARIABLES (override config file):
    CORVANE_API_KEY    API key
    CORVANE_PROJECT    Project QID
    CORVANE_PROFILE    Profile name (default: current_profile)
    CORVANE_API_URL    API endpoint (default: )") +
         std::string(kDefaultApiUrl) + R"()

  Priority: env vars > config file > defaults.
  When CORVANE_API_KEY and CORVANE_PROJECT are set, no config file is needed.

PROFILES:
  The config file supports multiple named profiles. Run 'cv setup' again
  to create additional profiles or switch between them. Use CORVANE_PROFILE
  to select a profile without changing the config file.

API KEY:
  Get your API key at: )" +
         std::string(kConsoleUrl) + R"(/account/api-keys

EXAMPLES:
  Interactive setup (creates config file):
    cv setup

  Check setup status (non-interactive):
    cv setup --check

  non-interactive usage (no setup needed):
    export CORVANE_API_KEY=your-key
    export CORVANE_PROJECT=proj_xxx
    cv instance list

  Use a specific profile:
    CORVANE_PROFILE=staging cv instance list)";
}

// Texts shared by several commands, so their help lines read the same.
constexpr const char* kSshAbout =
    "SSH into an instance by spot bid name, or interactively select an instance";
constexpr const char* kJsonHelp = "Output JSON for automation";
constexpr const char* kClusterHelp = "Cluster name or QID (interactive if omitted)";
constexpr const char* kIdentityHelp = "Path to SSH identity file (auto-detected if omitted)";
constexpr const char* kShowHelp = "Show the raw SSH command instead of executing it";

// An option with no value name, which `Arg::flag()` then reports as a flag; a short name of 0
// means no short form.
Arg flag(std::string id, std::string long_name, std::string help, char short_name = 0) {
  return Arg{.id = std::move(id),
             .short_name = short_name,
             .long_name = std::move(long_name),
             .help = std::move(help)};
}

// An option taking one value, shown as `<value_name>`; the value stays text unless a reader or
// possible values are added afterwards.
Arg option(std::string id, std::string long_name, std::string value_name, std::string help,
           char short_name = 0) {
  return Arg{.id = std::move(id),
             .short_name = short_name,
             .long_name = std::move(long_name),
             .value_name = std::move(value_name),
             .help = std::move(help)};
}

// Leaving `long_name` empty is what makes the argument positional; `trailing` makes it take every
// later word.
Arg positional(std::string id, std::string value_name, std::string help, bool trailing = false) {
  return Arg{.id = std::move(id),
             .value_name = std::move(value_name),
             .help = std::move(help),
             .trailing = trailing};
}

// Takes and returns the argument by value, so it can wrap a builder call in place.
Arg with_reader(Arg arg, ValueReader reader) {
  arg.reader = reader;
  return arg;
}

Arg required(Arg arg) {
  arg.required = true;
  return arg;
}

// A command with arguments only; its help template is set later by apply_help_templates.
Command leaf(std::string name, std::string about, std::vector<Arg> args) {
  return Command{.name = std::move(name), .about = std::move(about), .args = std::move(args)};
}

}  // namespace

// Both `ssh` and `instance ssh` get these five arguments, whose ids ssh_args_from_matches reads
// back. The trailing `command` positional comes last, so every word after the bid name belongs to
// the remote command.
Command add_ssh_arguments(Command command) {
  command.args.push_back(
      positional("bid_name", "BID_NAME",
                 "Spot bid name to connect to (if not provided, shows interactive picker)"));
  // Without read_int32 the value would stay text, and `Matches::int32("node")` would find no int32
  // and return nullopt.
  command.args.push_back(with_reader(
      option("node", "node", "NODE",
             "Node index for multi-instance tasks (remote commands default to all nodes; "
             "interactive default is 0)"),
      read_int32));
  command.args.push_back(flag("show", "show", kShowHelp));
  command.args.push_back(
      flag("no_wait", "no-wait",
           "Don't wait for instance to become available (fail immediately if not running)"));
  command.args.push_back(positional(
      "command", "COMMAND",
      "Command to run on the remote instance (if not provided, starts interactive shell)", true));
  return command;
}

Command add_instance_commands(Command command) {
  // With possible values set, the parse stores a Choice index; status_filter casts that index
  // straight to StatusFilter, so the name list must keep the enum's order.
  Arg state = option("state", "state", "STATE", "Filter by status", 's');
  state.possible_values = status_filter_names();
  command.subcommands.push_back(leaf(
      "list", "List instances/bids",
      {flag("all", "all", "Show all bids (default: active only)"), std::move(state),
       with_reader(option("limit", "limit", "LIMIT", "Maximum number of bids to show"), read_int32),
       flag("json", "json", kJsonHelp)}));

  // The default "1" is text that, per the `Arg` field's rule, is read like a typed value and so
  // also goes through read_int32; instance_from_matches still falls back to 1 if nothing is found.
  Arg num_instances = with_reader(option("num_instances", "num-instances", "NUM_INSTANCES",
                                         "Number of instances in the bid", 'N'),
                                  read_int32);
  num_instances.default_value = "1";
  // Instance type, region and maximum price are marked required, so the usage line lists them by
  // name; the price goes through read_price into the price alternative that Matches::number looks
  // up.
  command.subcommands.push_back(leaf(
      "create", "Create a new instance/bid",
      {required(option("instance_type", "instance-type", "INSTANCE_TYPE",
                       "GPU instance type (e.g., a100, 8xa100, h100)", 'i')),
       required(option("region", "region", "REGION", "Region (e.g., us-west1-b)", 'r')),
       option("name", "name", "NAME", "Bid name (default: auto-generated)", 'n'),
       required(with_reader(option("max_price_per_hour", "max-price-per-hour", "MAX_PRICE_PER_HOUR",
                                   "Maximum hourly price in USD (e.g., 8.0 or $8.0)", 'm'),
                            read_price)),
       std::move(num_instances),
       option("project", "project", "PROJECT", "Project name (skip interactive selection)", 'p'),
       option("k8s", "k8s", "K8S", "Attach to Kubernetes cluster (name)"),
       flag("wait", "wait", "Wait for instances to start running"),
       flag("dry_run", "dry-run", "Validate configuration without submitting", 'd'),
       flag("watch", "watch", "Watch instance progress interactively", 'w'),
       flag("json", "json", kJsonHelp)}));

  command.subcommands.push_back(
      leaf("delete", "Delete (cancel) an instance/bid",
           {positional("bid_name", "BID_NAME", "Bid name or QID (interactive if omitted)"),
            flag("yes", "yes", "Skip confirmation prompt", 'y'),
            flag("all", "all", "Cancel all active bids"),
            option("name_pattern", "name-pattern", "NAME_PATTERN",
                   "Cancel bids matching wildcard pattern (e.g., 'dev-*')", 'n')}));

  command.subcommands.push_back(
      leaf("info", "Show detailed info about an instance/bid",
           {positional("bid_name", "BID_NAME", "Bid name or QID (interactive if omitted)"),
            flag("json", "json", kJsonHelp)}));

  command.subcommands.push_back(
      leaf("list-types", "List available instance types",
           {option("region", "region", "REGION", "Filter by region", 'r'),
            flag("verbose", "verbose", "Show detailed GPU/memory info", 'v'),
            flag("json", "json", kJsonHelp)}));

  // Maps to the same SshArgs as the top-level `ssh`.
  command.subcommands.push_back(add_ssh_arguments(leaf("ssh", kSshAbout, {})));
  return command;
}

Command add_k8s_commands(Command command) {
  command.subcommands.push_back(leaf("list", "List Kubernetes clusters",
                                     {flag("all", "all", "Show all clusters including terminated"),
                                      flag("json", "json", kJsonHelp)}));
  command.subcommands.push_back(
      leaf("info", "Show detailed information about a Kubernetes cluster",
           {positional("cluster", "CLUSTER", kClusterHelp), flag("json", "json", kJsonHelp)}));
  command.subcommands.push_back(
      leaf("ssh", "SSH into Kubernetes cluster control node",
           {positional("cluster", "CLUSTER", kClusterHelp), flag("show", "show", kShowHelp),
            option("identity", "identity", "IDENTITY", kIdentityHelp, 'i'),
            positional("command", "COMMAND", "Command to run on the remote host", true)}));
  command.subcommands.push_back(
      leaf("update-kubeconfig", "Fetch k8s cluster credentials and update local kubeconfig",
           {positional("cluster", "CLUSTER", kClusterHelp),
            option("identity", "identity", "IDENTITY", kIdentityHelp, 'i'),
            flag("yes", "yes", "Skip confirmation prompt", 'y'),
            flag("no_backup", "no-backup", "Skip creating backup of existing kubeconfig"),
            flag("skip_validation", "skip-validation", "Skip validation with kubectl")}));
  return command;
}

// Picks the layout by shape alone: no sub-commands gives leaf, otherwise with_commands, then
// recurses by moving each child out and back. Any template set earlier is overwritten, so the
// plain template survives only on commands never passed here, such as help_subcommand().
Command apply_help_templates(Command command) {
  command.help_template =
      command.subcommands.empty() ? HelpTemplate::leaf : HelpTemplate::with_commands;
  for (Command& sub : command.subcommands) sub = apply_help_templates(std::move(sub));
  return command;
}

// `instance` and `k8s` set subcommand_required, so given alone they show their help as a usage
// error. The root's trailing `args` positional collects the pass-through words that
// cli_from_matches copies into Cli::args.
Command build_cli() {
  Command root{.name = "cv"};
  root.subcommands.push_back(Command{
      .name = "setup",
      .about = setup_text(),
      .args = {flag("check", "check", "Check setup status without modifying configuration")}});
  root.subcommands.push_back(add_ssh_arguments(Command{.name = "ssh", .about = kSshAbout}));
  root.subcommands.push_back(
      add_instance_commands(Command{.name = "instance",
                                    .about = "Manage compute instances (spot bids)",
                                    .subcommand_required = true}));
  root.subcommands.push_back(add_k8s_commands(
      Command{.name = "k8s", .about = "Manage Kubernetes clusters", .subcommand_required = true}));
  root.args.push_back(
      positional("args", "ARGS", "Pass-through arguments for delegation to trevik CLI", true));
  root.about = "Corvane CLI";
  // Applied last so every command added above gets its layout.
  return apply_help_templates(std::move(root));
}

// Absent options become nullopt and absent flags false; `command` is an empty vector when no
// remote command words were given.
SshArgs ssh_args_from_matches(const Matches& m) {
  return SshArgs{
      .bid_name = m.text("bid_name"),
      .node = m.int32("node"),
      .show = m.flag("show"),
      .no_wait = m.flag("no_wait"),
      .command = m.texts("command"),
  };
}

namespace {

// The stored choice index is cast straight to the enum: index 0 is allocated, index 4 is running.
std::optional<StatusFilter> status_filter(const Matches& m) {
  if (auto index = m.choice("state")) return static_cast<StatusFilter>(*index);
  return std::nullopt;
}

// Dispatches on the chosen sub-command's name, which must match the names given in
// add_instance_commands exactly; any other name becomes a parser-style error.
Result<InstanceCommand, std::string> instance_from_matches(const Matches& m) {
  const std::string& name = m.command;
  if (name == "list") {
    return InstanceCommand{InstanceCommand::List{.all = m.flag("all"),
                                                 .state = status_filter(m),
                                                 .limit = m.int32("limit"),
                                                 .json = m.flag("json")}};
  }
  if (name == "create") {
    // The `value_or` fallbacks apply only when a value is missing or of another alternative, e.g.
    // a price option declared without read_price would read as 0.
    return InstanceCommand{InstanceCommand::Create{
        .instance_type = m.text("instance_type").value_or(""),
        .region = m.text("region").value_or(""),
        .name = m.text("name"),
        .max_price_per_hour = m.number("max_price_per_hour").value_or(0),
        .num_instances = m.int32("num_instances").value_or(1),
        .project = m.text("project"),
        .k8s = m.text("k8s"),
        .wait = m.flag("wait"),
        .dry_run = m.flag("dry_run"),
        .watch = m.flag("watch"),
        .json = m.flag("json"),
    }};
  }
  if (name == "delete") {
    return InstanceCommand{InstanceCommand::Delete{.bid_name = m.text("bid_name"),
                                                   .yes = m.flag("yes"),
                                                   .all = m.flag("all"),
                                                   .name_pattern = m.text("name_pattern")}};
  }
  if (name == "info") {
    return InstanceCommand{
        InstanceCommand::Info{.bid_name = m.text("bid_name"), .json = m.flag("json")}};
  }
  if (name == "list-types") {
    return InstanceCommand{InstanceCommand::ListTypes{
        .region = m.text("region"), .verbose = m.flag("verbose"), .json = m.flag("json")}};
  }
  if (name == "ssh") return InstanceCommand{InstanceCommand::Ssh{ssh_args_from_matches(m)}};
  return Err{"the subcommand '" + name + "' wasn't recognized"};
}

// Same scheme as instance_from_matches, with the names from add_k8s_commands.
Result<K8sCommand, std::string> k8s_from_matches(const Matches& m) {
  const std::string& name = m.command;
  if (name == "list")
    return K8sCommand{K8sCommand::List{.all = m.flag("all"), .json = m.flag("json")}};
  if (name == "info") {
    return K8sCommand{K8sCommand::Info{.cluster = m.text("cluster"), .json = m.flag("json")}};
  }
  if (name == "ssh") {
    return K8sCommand{K8sCommand::Ssh{.cluster = m.text("cluster"),
                                      .show = m.flag("show"),
                                      .identity = m.text("identity"),
                                      .command = m.texts("command")}};
  }
  if (name == "update-kubeconfig") {
    return K8sCommand{K8sCommand::UpdateKubeconfig{.cluster = m.text("cluster"),
                                                   .identity = m.text("identity"),
                                                   .yes = m.flag("yes"),
                                                   .no_backup = m.flag("no_backup"),
                                                   .skip_validation = m.flag("skip_validation")}};
  }
  return Err{"the subcommand '" + name + "' wasn't recognized"};
}

// Reported for `instance` or `k8s` given without a sub-command.
const char* const kSubcommandMissing = "a subcommand is required but one was not provided";

}  // namespace

// `sub` is the root's chosen command and `group` the one below it, used only by the two groups.
// With no command named, `cli.command` stays empty; a name outside the four handled here also
// leaves it empty instead of failing.
Result<Cli, std::string> cli_from_matches(const Matches& matches) {
  Cli cli;
  if (const Matches* sub = matches.subcommand.get()) {
    const Matches* group = sub->subcommand.get();
    if (sub->command == "setup") {
      cli.command = CliCommand{CliCommand::Setup{.check = sub->flag("check")}};
    } else if (sub->command == "ssh") {
      cli.command = CliCommand{CliCommand::Ssh{ssh_args_from_matches(*sub)}};
    } else if (sub->command == "instance") {
      // A group's parse has no child when no sub-command followed the group word; returning here
      // keeps the null pointer from being dereferenced.
      if (group == nullptr) return Err{std::string(kSubcommandMissing)};
      auto command = instance_from_matches(*group);
      // The group conversion's error passes through unchanged.
      if (!command) return Err{std::move(command).error()};
      cli.command = CliCommand{CliCommand::Instance{std::move(*command)}};
    } else if (sub->command == "k8s") {
      if (group == nullptr) return Err{std::string(kSubcommandMissing)};
      auto command = k8s_from_matches(*group);
      if (!command) return Err{std::move(command).error()};
      cli.command = CliCommand{CliCommand::K8s{std::move(*command)}};
    }
  }
  // Read from the root level in every case, so pass-through words are set whether or not a command
  // was found.
  cli.args = matches.texts("args");
  return cli;
}

}  // namespace corv::cli
