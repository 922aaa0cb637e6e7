/*
 * Compares every help page with a golden text file under CORV_TEST_DATA/help. output_of puts a
 * program path in front of the words and parses them with the full command tree. Help counts as a
 * parse failure, so output_of expects a ParseError of a given kind and returns its text. Each page
 * is checked when reached by --help, by -h and by a leading help word. Other tests cover the
 * nested help command, a bare group given as a usage error, the plain format of the pages, and how
 * the program name in the usage line is derived.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/command_tree.hpp"
#include "cli/parser.hpp"

namespace corv::cli {
namespace {

// The file is read in binary, so line endings are compared byte for byte. A missing file records a
// failure and gives an empty string, so the comparison that follows fails as well.
std::string golden(const std::string& name) {
  std::ifstream file(std::string(CORV_TEST_DATA) + "/help/" + name + ".txt", std::ios::binary);
  EXPECT_TRUE(file) << name;
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// The parse of `cv` and `words` must fail with this kind of output.
std::string output_of(std::vector<std::string> words, ParseError::Kind kind) {
  // A full path goes in as the program word. The golden pages expect just its file name, "cv", in
  // the usage line.
  words.insert(words.begin(), "/usr/local/bin/cv");
  auto result = parse(build_cli(), words);
  // A successful parse means no help text came out, which is itself a failure.
  if (result.ok()) {
    ADD_FAILURE() << "parsed without output";
    return "";
  }
  EXPECT_EQ(result.error().kind(), kind);
  return result.error().text();
}

// A golden file name paired with the command words that lead to that page.
struct Page {
  std::string file;
  std::vector<std::string> path;
};

// Every page, reached by --help, -h and `help <path>` alike.
TEST(HelpPages, EveryCommandMatchesItsGoldenPage) {
  const std::vector<Page> pages = {
      {"top", {}},
      {"setup", {"setup"}},
      {"ssh", {"ssh"}},
      {"instance", {"instance"}},
      {"instance-list", {"instance", "list"}},
      {"instance-create", {"instance", "create"}},
      {"instance-delete", {"instance", "delete"}},
      {"instance-info", {"instance", "info"}},
      {"instance-list-types", {"instance", "list-types"}},
      {"instance-ssh", {"instance", "ssh"}},
      {"k8s", {"k8s"}},
      {"k8s-list", {"k8s", "list"}},
      {"k8s-info", {"k8s", "info"}},
      {"k8s-ssh", {"k8s", "ssh"}},
      {"k8s-update-kubeconfig", {"k8s", "update-kubeconfig"}},
  };
  for (const Page& page : pages) {
    SCOPED_TRACE(page.file);
    const std::string expected = golden(page.file);
    for (const char* flag : {"--help", "-h"}) {
      std::vector<std::string> words = page.path;
      words.push_back(flag);
      EXPECT_EQ(output_of(words, ParseError::Kind::help), expected);
    }
    std::vector<std::string> via_help = page.path;
    // help goes before the whole path, as in `cv help instance list`, and must give the same page
    // as `cv instance list --help`.
    via_help.insert(via_help.begin(), "help");
    EXPECT_EQ(output_of(via_help, ParseError::Kind::help), expected);
  }
}

// help applied to help prints its own pages, both at top level and within instance. `k8s help
// list` prints the same page as `k8s list --help`.
TEST(HelpPages, HelpSubcommandsUseThePlainLayout) {
  EXPECT_EQ(output_of({"help", "help"}, ParseError::Kind::help), golden("help"));
  EXPECT_EQ(output_of({"instance", "help", "help"}, ParseError::Kind::help),
            golden("instance-help"));
  EXPECT_EQ(output_of({"k8s", "help", "list"}, ParseError::Kind::help), golden("k8s-list"));
}

// A group given without a subcommand prints the group's help page, but with the
// help_as_usage_error kind rather than help.
TEST(HelpPages, BareGroupPrintsItsHelpAsAUsageError) {
  EXPECT_EQ(output_of({"instance"}, ParseError::Kind::help_as_usage_error), golden("instance"));
  EXPECT_EQ(output_of({"k8s"}, ParseError::Kind::help_as_usage_error), golden("k8s"));
}

// The pages must contain no ANSI escape bytes and no space before a line feed.
TEST(HelpPages, ArePlainAndEndInOneLineFeed) {
  for (const char* name : {"top", "setup", "instance-list", "k8s-ssh"}) {
    const std::string page = golden(name);
    EXPECT_EQ(page.find('\x1b'), std::string::npos) << name;
    EXPECT_EQ(page.find(" \n"), std::string::npos) << name;
    ASSERT_GE(page.size(), 2u);
    EXPECT_EQ(page.substr(page.size() - 2), "p\n") << name;  // every page ends in "Print help"
  }
}

TEST(HelpPages, UsageShowsTheProgramsFileName) {
  // The expected name is taken from the program word: "corv" when the word contains corv, even
  // with a trailing slash, and "cv" otherwise.
  for (const char* program : {"cv", "/opt/tools/corv", "corv/", "./corv"}) {
    auto result = parse(build_cli(), {program, "k8s", "list", "-h"});
    ASSERT_FALSE(result.ok());
    const std::string name = std::string(program).find("corv") != std::string::npos ? "corv" : "cv";
    const std::string first_line = "Usage: " + name + " k8s list [OPTIONS]\n";
    EXPECT_EQ(result.error().text().substr(0, first_line.size()), first_line) << program;
  }
  // An empty argument list, a bare slash and an empty word give no usable file name, so "cv" is
  // used.
  EXPECT_EQ(program_name_for_usage({}), "cv");
  EXPECT_EQ(program_name_for_usage({"/"}), "cv");
  EXPECT_EQ(program_name_for_usage({""}), "cv");
}

}  // namespace
}  // namespace corv::cli
