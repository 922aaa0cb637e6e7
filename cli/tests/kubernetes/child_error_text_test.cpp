/*
 * Checks the functions that turn a child process's error output into text fit to show.
 * kubectl_error_text keeps the first non-empty line and cuts detail off after the reason.
 * ssh_error_text keeps the last non-blank line and applies the same cut. shown_line escapes
 * control characters. Each test runs a table of input and expected text.
 */
#include "commands/kubernetes/child_error_text.hpp"

#include <gtest/gtest.h>

namespace corv {
namespace {

// kubectl 1.32's texts for a file it refuses; the entries after the reason hold the secrets.
TEST(ChildErrorText, KubectlKeepsTheReasonAndDropsTheEntries) {
  // The expected cuts fall at " in list:", at ", error found in", and at a ": " followed by a map[
  // or { value. A colon followed by ordinary text, as in the json case, stays. A line break
  // appears in the output only when the input line had one.
  const struct {
    const char* err;
    const char* expected;
  } cases[] = {
      {"error: error loading config file \"/h/.kube/config\": error converting "
       "*[]NamedAuthInfo into *map[string]*api.AuthInfo: duplicate name \"a\" in list: [{a { []  "
       "[] SECRET1    [] map[]   <nil> <nil> []}} {a { []  [] SECRET2    [] map[]   <nil> <nil> "
       "[]}}]\n",
       "error: error loading config file \"/h/.kube/config\": error converting "
       "*[]NamedAuthInfo into *map[string]*api.AuthInfo: duplicate name \"a\"\n"},
      {"error: error loading config file \"f\": json: cannot unmarshal number into Go struct "
       "field AuthInfo.users.user.token of type string\n",
       "error: error loading config file \"f\": json: cannot unmarshal number into Go struct "
       "field AuthInfo.users.user.token of type string\n"},
      {"v1.Config.AuthInfos: ReadString: expects \" or n, but found 1, error found in #10 byte "
       "of ...|{\"token\":1}}],|..., bigger context ...|SECRET|...\n",
       "v1.Config.AuthInfos: ReadString: expects \" or n, but found 1\n"},
      {"error: x: map[token:SECRET]\n", "error: x\n"},
      {"error: x: {SECRET}\n", "error: x\n"},
      // Only the first line goes out.
      {"\nboom\nSECRET\n", "boom\n"},
      {"boom", "boom"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(kubectl_error_text(c.err), c.expected) << c.err;
}

// Earlier lines such as warnings are dropped. A line of only spaces counts as blank, so " \n"
// gives empty text.
TEST(ChildErrorText, SshKeepsTheLastLine) {
  const struct {
    const char* err;
    const char* expected;
  } cases[] = {
      {"Permission denied (publickey).\n", "Permission denied (publickey).\n"},
      {"Warning: Permanently added '203.0.113.1' (ED25519) to the list of known hosts.\r\n"
       "cat: /home/ubuntu/.kube/config: No such file or directory\n\n",
       "cat: /home/ubuntu/.kube/config: No such file or directory\n"},
      {"ssh: connect to host h port 22: Connection refused",
       "ssh: connect to host h port 22: "
       "Connection refused"},
      {"x\nerror: e in list: [{SECRET}]\n", "error: e\n"},
      {" \n", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ssh_error_text(c.err), c.expected) << c.err;
}

// The relayed line reaches a terminal with its controls escaped and its own line break kept.
TEST(ChildErrorText, ShownLineEscapesControlsAndKeepsTheTerminator) {
  const struct {
    const char* line;
    const char* expected;
  } cases[] = {
      {"denied\x1b]0;owned\x07\n", "denied\\u{1b}]0;owned\\u{7}\n"},
      // A return before the line feed is part of the line end; any other is escaped.
      {"tab\tand\rreturn\r\n", "tab\\u{9}and\\u{d}return\n"},
      {"returns\r\r\n", "returns\\u{d}\n"},
      {"unterminated return\r", "unterminated return\\u{d}"},
      {"\r\n", "\n"},
      {"unterminated\xc2\x9b"
       "2J",
       "unterminated\\u{9b}2J"},
      {"plain\n", "plain\n"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(shown_line(c.line), c.expected) << c.line;
}

}  // namespace
}  // namespace corv
