/*
 * Tests the command-line parser end to end. The words go through parse with build_cli, and
 * cli_from_matches turns the matches into a typed Cli record. That record is compared with one
 * built by the helpers below. At top level, words that are not commands or help are passed through
 * into Cli.args, unless PassThrough::refused is given. Error cases compare the full message text
 * and the status: 2 for usage errors, 0 for help.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/command_tree.hpp"
#include "cli/parser.hpp"

namespace corv::cli {
namespace {

using Words = std::vector<std::string>;

// Puts "cv" in front of the words. Any parse or conversion failure is reported and a default Cli
// is returned, so the case's comparison fails too.
Cli parsed(Words words) {
  words.insert(words.begin(), "cv");
  auto matches = parse(build_cli(), words);
  if (!matches.ok()) {
    ADD_FAILURE() << matches.error().text();
    return {};
  }
  auto cli = cli_from_matches(*matches);
  EXPECT_TRUE(cli.ok());
  return cli.ok() ? *cli : Cli{};
}

// The helpers below wrap a subcommand record in the nested CliCommand variants, so expected values
// stay short.
Cli command(CliCommand c) { return Cli{.command = std::move(c)}; }
Cli instance(decltype(InstanceCommand::command) c) {
  return command(CliCommand{CliCommand::Instance{InstanceCommand{std::move(c)}}});
}
Cli k8s(decltype(K8sCommand::command) c) {
  return command(CliCommand{CliCommand::K8s{K8sCommand{std::move(c)}}});
}
Cli ssh(SshArgs args) { return command(CliCommand{CliCommand::Ssh{std::move(args)}}); }

struct RecordCase {
  Words words;
  Cli expected;
};

// Typos, unknown flags and -hx are passed through verbatim. Once a word has been passed through,
// later words such as --help and setup pass through too. A leading "--" is used up once: {"--",
// "setup"} gives args {"setup"} instead of running setup. A second "--" is kept, and a lone "--"
// gives an empty Cli.
TEST(Parse, TopLevelPassesThroughEverythingButItsCommandsAndHelp) {
  const std::vector<RecordCase> cases = {
      {{}, Cli{}},
      {{"foo", "bar", "--baz"}, Cli{.args = {"foo", "bar", "--baz"}}},
      {{"--version"}, Cli{.args = {"--version"}}},
      {{"-hx"}, Cli{.args = {"-hx"}}},
      {{"isntance", "list"}, Cli{.args = {"isntance", "list"}}},
      {{"foo", "--help", "setup"}, Cli{.args = {"foo", "--help", "setup"}}},
      {{"--", "setup"}, Cli{.args = {"setup"}}},
      {{"--", "--", "-h"}, Cli{.args = {"--", "-h"}}},
      {{"--"}, Cli{}},
      {{""}, Cli{.args = {""}}},
  };
  for (const RecordCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.words));
    EXPECT_EQ(parsed(c.words), c.expected);
  }
}

// For ssh, options may come before or after the bid name. After the first command word, everything
// belongs to the command, as with "ls --node 1" and "ls -h". An unknown option after the bid name
// also starts the command ("--shw"). After "--", even "-x" is read as the bid name. Negative
// numbers are accepted with = and after the bid name. Short flags can be grouped (-dw), and a
// value can be attached (-ik). create's record holds num_instances 1 when -N is absent, and "$8.5"
// reads as 8.5.
TEST(Parse, CommandsBuildTheirRecords) {
  using IC = InstanceCommand;
  using KC = K8sCommand;
  const std::vector<RecordCase> cases = {
      {{"setup"}, command(CliCommand{CliCommand::Setup{.check = false}})},
      {{"setup", "--check"}, command(CliCommand{CliCommand::Setup{.check = true}})},
      {{"ssh"}, ssh({})},
      {{"ssh", "gpu-1", "nvidia-smi", "-L"},
       ssh({.bid_name = "gpu-1", .command = {"nvidia-smi", "-L"}})},
      {{"ssh", "--node", "1", "gpu-1"}, ssh({.bid_name = "gpu-1", .node = 1})},
      {{"ssh", "gpu-1", "--node", "1"}, ssh({.bid_name = "gpu-1", .node = 1})},
      {{"ssh", "gpu-1", "ls", "--node", "1"},
       ssh({.bid_name = "gpu-1", .command = {"ls", "--node", "1"}})},
      {{"ssh", "gpu-1", "--show", "--no-wait"},
       ssh({.bid_name = "gpu-1", .show = true, .no_wait = true})},
      {{"ssh", "gpu-1", "--shw"}, ssh({.bid_name = "gpu-1", .command = {"--shw"}})},
      {{"ssh", "gpu-1", "ls", "-h"}, ssh({.bid_name = "gpu-1", .command = {"ls", "-h"}})},
      {{"ssh", "gpu-1", "-hx"}, ssh({.bid_name = "gpu-1", .command = {"-hx"}})},
      {{"ssh", "--", "gpu-1"}, ssh({.bid_name = "gpu-1"})},
      {{"ssh", "--", "-x", "--", "y"}, ssh({.bid_name = "-x", .command = {"--", "y"}})},
      {{"ssh", "--node=-1", "b"}, ssh({.bid_name = "b", .node = -1})},
      {{"ssh", "--node=+3"}, ssh({.node = 3})},
      {{"ssh", "--node", "2147483647"}, ssh({.node = 2147483647})},
      {{"ssh", "b", "--node", "-1"}, ssh({.bid_name = "b", .node = -1})},
      {{"instance", "ssh", "gpu-1", "--node", "1", "uptime"},
       instance(IC::Ssh{{.bid_name = "gpu-1", .node = 1, .command = {"uptime"}}})},
      {{"instance", "list"}, instance(IC::List{})},
      {{"instance", "list", "--all", "-s", "running", "--limit=-1", "--json"},
       instance(IC::List{.all = true, .state = StatusFilter::running, .limit = -1, .json = true})},
      {{"instance", "list", "--state=open", "--limit", "0"},
       instance(IC::List{.state = StatusFilter::open, .limit = 0})},
      {{"instance", "create", "-i", "8xa100", "-r", "us-west1-b", "-m", "$8.5"},
       instance(IC::Create{.instance_type = "8xa100",
                           .region = "us-west1-b",
                           .max_price_per_hour = 8.5,
                           .num_instances = 1})},
      {{"instance", "create", "--instance-type=a100", "--region", "r", "--max-price-per-hour", "8",
        "-n", "dev", "-N", "4", "-p", "proj", "--k8s", "c1", "--wait", "-dw", "--json"},
       instance(IC::Create{.instance_type = "a100",
                           .region = "r",
                           .name = "dev",
                           .max_price_per_hour = 8,
                           .num_instances = 4,
                           .project = "proj",
                           .k8s = "c1",
                           .wait = true,
                           .dry_run = true,
                           .watch = true,
                           .json = true})},
      {{"instance", "delete"}, instance(IC::Delete{})},
      {{"instance", "delete", "b1", "--all", "-n", "dev-*", "-y"},
       instance(IC::Delete{.bid_name = "b1", .yes = true, .all = true, .name_pattern = "dev-*"})},
      {{"instance", "info"}, instance(IC::Info{})},
      {{"instance", "info", "b1", "--json"}, instance(IC::Info{.bid_name = "b1", .json = true})},
      {{"instance", "list-types", "-r", "us-west1-b", "-v", "--json"},
       instance(IC::ListTypes{.region = "us-west1-b", .verbose = true, .json = true})},
      {{"k8s", "list"}, k8s(KC::List{})},
      {{"k8s", "list", "--all", "--json"}, k8s(KC::List{.all = true, .json = true})},
      {{"k8s", "info"}, k8s(KC::Info{})},
      {{"k8s", "info", "clust_1", "--json"}, k8s(KC::Info{.cluster = "clust_1", .json = true})},
      {{"k8s", "ssh", "c1", "-i", "~/.ssh/k", "kubectl", "get", "nodes"},
       k8s(KC::Ssh{
           .cluster = "c1", .identity = "~/.ssh/k", .command = {"kubectl", "get", "nodes"}})},
      {{"k8s", "ssh", "c1", "ls", "-i", "k"},
       k8s(KC::Ssh{.cluster = "c1", .command = {"ls", "-i", "k"}})},
      {{"k8s", "ssh", "--show", "-ik", "c1"},
       k8s(KC::Ssh{.cluster = "c1", .show = true, .identity = "k"})},
      {{"k8s", "update-kubeconfig", "-y", "--no-backup", "--skip-validation"},
       k8s(KC::UpdateKubeconfig{.yes = true, .no_backup = true, .skip_validation = true})},
      {{"k8s", "update-kubeconfig", "c1", "--identity=k"},
       k8s(KC::UpdateKubeconfig{.cluster = "c1", .identity = "k"})},
  };
  for (const RecordCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.words));
    EXPECT_EQ(parsed(c.words), c.expected);
  }
}

// ssh and instance ssh must build equal SshArgs for the same tail of words, including "--" and
// options placed after the command.
TEST(Parse, SshAndInstanceSshGiveEqualArgs) {
  const std::vector<Words> tails = {
      {}, {"b"}, {"--node", "2", "b", "a", "-b"}, {"b", "--show", "x", "--no-wait"}, {"--", "-b"}};
  for (const Words& tail : tails) {
    Words top = {"ssh"}, nested = {"instance", "ssh"};
    top.insert(top.end(), tail.begin(), tail.end());
    nested.insert(nested.end(), tail.begin(), tail.end());
    const Cli a = parsed(top), b = parsed(nested);
    ASSERT_TRUE(a.command && b.command);
    // The Instance alternative holds an InstanceCommand, whose own command variant holds the Ssh
    // record with its args.
    const auto& via_instance = std::get<CliCommand::Instance>(b.command->command).command.command;
    EXPECT_EQ(std::get<CliCommand::Ssh>(a.command->command).args,
              std::get<InstanceCommand::Ssh>(via_instance).args)
        << testing::PrintToString(tail);
  }
}

struct ErrorCase {
  Words words;
  std::string text;
};

// Like parsed, but expects a failure and checks its exit status. pass_through defaults to taken,
// the normal top-level behaviour.
std::string error_text(Words words, int expected_status,
                       PassThrough pass_through = PassThrough::taken) {
  words.insert(words.begin(), "cv");
  auto result = parse(build_cli(), words, pass_through);
  if (result.ok()) {
    ADD_FAILURE() << "parsed";
    return "";
  }
  EXPECT_EQ(result.error().status(), expected_status);
  return result.error().text();
}

// The expected texts show which messages carry a usage line. Missing or invalid values do not.
// Unexpected arguments, repeated options and missing required options do. A "similar argument" tip
// appears when a close name exists. The "-- value" tip appears only where a positional argument
// could take the word (ssh, instance delete), not for setup. 2147483648 fits in 64 bits, so it
// gets a range message, while 99999999999999999999 gets the too-large message. --state values are
// case sensitive, and the message lists them in order. After "$" is stripped, "-m $" leaves an
// empty number.
TEST(Parse, UsageErrorsReadExactly) {
  const std::string ssh_usage = "\n\nUsage: cv ssh [OPTIONS] [BID_NAME] [COMMAND]...";
  const std::string create_usage =
      "\n\nUsage: cv instance create [OPTIONS] --instance-type <INSTANCE_TYPE> --region <REGION> "
      "--max-price-per-hour <MAX_PRICE_PER_HOUR>";
  const std::string more = "\n\nFor more information, try '--help'.\n";
  const std::string states =
      "\n  [possible values: allocated, pending, open, starting, running, paused, preempting, "
      "completed, failed, cancelled]";
  const std::vector<ErrorCase> cases = {
      {{"setup", "--check", "--check"},
       "error: the argument '--check' cannot be used multiple times\n\nUsage: cv setup [OPTIONS]" +
           more},
      {{"setup", "now"},
       "error: unexpected argument 'now' found\n\nUsage: cv setup [OPTIONS]" + more},
      {{"setup", "--chek"},
       "error: unexpected argument '--chek' found\n\n  tip: a similar argument exists: "
       "'--check'\n\nUsage: cv setup [OPTIONS]" +
           more},
      {{"setup", "--check=yes"},
       "error: unexpected value 'yes' for '--check' found; no more were expected\n\nUsage: cv "
       "setup [OPTIONS]" +
           more},
      {{"ssh", "--node"},
       "error: a value is required for '--node <NODE>' but none was supplied" + more},
      {{"ssh", "--node", "--show"},
       "error: a value is required for '--node <NODE>' but none was supplied" + more},
      {{"ssh", "--node", "x1"},
       "error: invalid value 'x1' for '--node <NODE>': invalid digit found in string" + more},
      {{"ssh", "--node="},
       "error: invalid value '' for '--node <NODE>': cannot parse integer from empty string" +
           more},
      {{"ssh", "--node", "2147483648"},
       "error: invalid value '2147483648' for '--node <NODE>': 2147483648 is not in "
       "-2147483648..=2147483647" +
           more},
      {{"ssh", "--node", "99999999999999999999"},
       "error: invalid value '99999999999999999999' for '--node <NODE>': number too large to fit "
       "in target type" +
           more},
      {{"ssh", "--show", "b", "--show"},
       "error: the argument '--show' cannot be used multiple times" + ssh_usage + more},
      {{"ssh", "--node", "1", "--node", "x"},
       "error: the argument '--node <NODE>' cannot be used multiple times" + ssh_usage + more},
      {{"ssh", "--shw"},
       "error: unexpected argument '--shw' found\n\n  tip: a similar argument exists: '--show'\n"
       "  tip: to pass '--shw' as a value, use '-- --shw'" +
           ssh_usage + more},
      {{"ssh", "-x"},
       "error: unexpected argument '-x' found\n\n  tip: to pass '-x' as a value, use '-- -x'" +
           ssh_usage + more},
      {{"ssh", "--show=yes"},
       "error: unexpected value 'yes' for '--show' found; no more were expected" + ssh_usage +
           more},
      {{"instance", "lst"},
       "error: unrecognized subcommand 'lst'\n\n  tip: a similar subcommand exists: "
       "'list'\n\nUsage: cv instance <COMMAND>" +
           more},
      {{"k8s", "hlp"},
       "error: unrecognized subcommand 'hlp'\n\n  tip: a similar subcommand exists: "
       "'help'\n\nUsage: cv k8s <COMMAND>" +
           more},
      {{"k8s", "zzz"}, "error: unrecognized subcommand 'zzz'\n\nUsage: cv k8s <COMMAND>" + more},
      {{"help", "k8s", "lst"},
       "error: unrecognized subcommand 'lst'\n\nUsage: cv k8s <COMMAND>" + more},
      {{"instance", "create"},
       "error: the following required arguments were not provided:\n  --instance-type "
       "<INSTANCE_TYPE>\n  --region <REGION>\n  --max-price-per-hour <MAX_PRICE_PER_HOUR>" +
           create_usage + more},
      {{"instance", "create", "-m", "1", "-i", "a"},
       "error: the following required arguments were not provided:\n  --region <REGION>" +
           create_usage + more},
      {{"instance", "create", "-i", "a", "-r", "b", "-m", "$"},
       "error: invalid value '$' for '--max-price-per-hour <MAX_PRICE_PER_HOUR>': cannot parse "
       "float from empty string" +
           more},
      {{"instance", "create", "-i", "a", "-r", "b", "-m", "8$"},
       "error: invalid value '8$' for '--max-price-per-hour <MAX_PRICE_PER_HOUR>': invalid float "
       "literal" +
           more},
      {{"instance", "create", "-N", "1.5"},
       "error: invalid value '1.5' for '--num-instances <NUM_INSTANCES>': invalid digit found in "
       "string" +
           more},
      {{"instance", "list", "--state", "Running"},
       "error: invalid value 'Running' for '--state <STATE>'" + states +
           "\n\n  tip: a similar value exists: 'running'" + more},
      {{"instance", "list", "--state="},
       "error: a value is required for '--state <STATE>' but none was supplied" + states + more},
      {{"instance", "list", "-s"},
       "error: a value is required for '--state <STATE>' but none was supplied" + states + more},
      {{"instance", "list", "--limit", "2147483648"},
       "error: invalid value '2147483648' for '--limit <LIMIT>': 2147483648 is not in "
       "-2147483648..=2147483647" +
           more},
      {{"instance", "delete", "-y", "b", "--yes"},
       "error: the argument '--yes' cannot be used multiple times\n\nUsage: cv instance delete "
       "[OPTIONS] [BID_NAME]" +
           more},
      {{"instance", "delete", "--al"},
       "error: unexpected argument '--al' found\n\n  tip: a similar argument exists: "
       "'--all'\n\nUsage: cv instance delete [OPTIONS] [BID_NAME]" +
           more},
      {{"instance", "delete", "--zzz"},
       "error: unexpected argument '--zzz' found\n\n  tip: to pass '--zzz' as a value, use '-- "
       "--zzz'\n\nUsage: cv instance delete [OPTIONS] [BID_NAME]" +
           more},
      {{"k8s", "list", "foo"},
       "error: unexpected argument 'foo' found\n\nUsage: cv k8s list [OPTIONS]" + more},
      {{"k8s", "update-kubeconfig", "a", "b"},
       "error: unexpected argument 'b' found\n\nUsage: cv k8s update-kubeconfig [OPTIONS] "
       "[CLUSTER]" +
           more},
      {{"k8s", "update-kubeconfig", "-y", "-y"},
       "error: the argument '--yes' cannot be used multiple times\n\nUsage: cv k8s "
       "update-kubeconfig [OPTIONS] [CLUSTER]" +
           more},
      {{"k8s", "ssh", "-i"},
       "error: a value is required for '--identity <IDENTITY>' but none was supplied" + more},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.words));
    // Every case here must fail with status 2.
    EXPECT_EQ(error_text(c.words, 2), c.text);
  }
}

// With nothing to take them, the words that would pass through are answered as one level down.
TEST(Parse, WithoutPassThroughTheTopLevelAnswersAsAnyOtherLevel) {
  const std::string usage = "\n\nUsage: cv [ARGS]... [COMMAND]";
  const std::string more = "\n\nFor more information, try '--help'.\n";
  const std::vector<ErrorCase> cases = {
      {{"instnace", "list"},
       "error: unrecognized subcommand 'instnace'\n\n  tip: a similar subcommand exists: "
       "'instance'" +
           usage + more},
      {{"stup"},
       "error: unrecognized subcommand 'stup'\n\n  tip: a similar subcommand exists: 'setup'" +
           usage + more},
      {{"zzz", "--help"}, "error: unrecognized subcommand 'zzz'" + usage + more},
      {{"--version"}, "error: unexpected argument '--version' found" + usage + more},
      {{"-x"}, "error: unexpected argument '-x' found" + usage + more},
      {{"--hlp", "setup"},
       "error: unexpected argument '--hlp' found\n\n  tip: a similar argument exists: '--help'" +
           usage + more},
      {{"--", "setup"}, "error: unexpected argument 'setup' found" + usage + more},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.words));
    EXPECT_EQ(error_text(c.words, 2, PassThrough::refused), c.text);
  }
  // No words: the page, as a usage error.
  const std::string page = error_text({"--help"}, 0);
  EXPECT_EQ(error_text({}, 2, PassThrough::refused), page);
  EXPECT_EQ(error_text({"--"}, 2, PassThrough::refused), page);
  // Commands and help read as before.
  EXPECT_EQ(error_text({"-h"}, 0, PassThrough::refused), page);
  // Both the help path and real commands parse the same way whether pass-through is taken or
  // refused.
  EXPECT_EQ(error_text({"help", "k8s", "lst"}, 2, PassThrough::refused),
            error_text({"help", "k8s", "lst"}, 2));
  auto matches = parse(build_cli(), {"cv", "setup", "--check"}, PassThrough::refused);
  ASSERT_TRUE(matches.ok());
  EXPECT_EQ(cli_from_matches(*matches).value(),
            command(CliCommand{CliCommand::Setup{.check = true}}));
}

// -h is read before the missing required options of create are reported. In ssh, -h right after
// the bid name is help, unlike "ls -h", where it belongs to the command.
TEST(Parse, HelpWinsWhereverItIsAnOption) {
  // Help is read before the missing required options are checked.
  EXPECT_EQ(error_text({"instance", "create", "-h"}, 0).substr(0, 26),
            "Usage: cv instance create ");
  EXPECT_EQ(error_text({"ssh", "b", "-h"}, 0).substr(0, 13), "Usage: cv ssh");
  EXPECT_EQ(error_text({"help"}, 0).substr(0, 29), "Usage: cv [ARGS]... [COMMAND]");
}

}  // namespace
}  // namespace corv::cli
