/*
 * Tests how local SSH keys are found. One test checks that public key text is reduced to its type
 * and data. The main test runs a table of cases. Each case builds a HOME folder in a fresh
 * TempDir, with files, symlinks and named pipes, and points HOME at it. It then calls
 * find_local_ssh_key with models built from the platform strings. The result is checked two ways:
 * by the address of the matched platform key, and by the private key path under that HOME.
 */
#include "api/local_keys.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "environment.hpp"
#include "temp_dir.hpp"

namespace corv {
namespace {

namespace fs = std::filesystem;
using testing::Environment;
using testing::TempDir;

// The cases show the rule: only the first two words are kept, joined by one ASCII space, and any
// comment after them is dropped. Unicode spaces count as separators. A single word stays alone.
// Text that is all white space becomes the empty string.
TEST(NormalizePublicKey, KeepsTypeAndDataOnly) {
  const std::pair<std::string, std::string> cases[] = {
      {"ssh-rsa AAAA user@host", "ssh-rsa AAAA"},
      {"  ssh-ed25519\tAAAA   a comment with words\n", "ssh-ed25519 AAAA"},
      {"\u00a0ssh-rsa\u2003AAAA\u3000c", "ssh-rsa AAAA"},  // Unicode white space
      {"  single-word \n", "single-word"},
      {" \n\t", ""},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(normalize_public_key(text), expected);
}

// A regular file written below HOME before the search runs.
struct File {
  std::string path;  // below HOME
  std::string content;
};

// A symlink created at path. The target is stored exactly as given, so a relative target is read
// from the link's own folder.
struct Link {
  std::string path;
  std::string target;
};

// One HOME layout with its expected result. When match is empty, find_local_ssh_key must return
// nothing.
struct Case {
  const char* name;
  std::vector<File> files;
  std::vector<Link> links;
  // Paths below HOME made into named pipes with mkfifo. They check that the search does not block
  // on a public half it cannot simply read.
  std::vector<std::string> fifos;
  std::vector<std::string> platform;  // public keys, in the service's order
  // The index of the platform key matched and the private key's path below HOME.
  std::optional<std::pair<size_t, std::string>> match;
};

// Wraps a public key string in the model find_local_ssh_key takes. Every other field keeps its
// default.
models::NewSshKeyModel platform_key(std::string text) {
  models::NewSshKeyModel key;
  key.public_key = std::move(text);
  return key;
}

// The cases pin down these rules. Default ~/.ssh names come before client keys under .sky/clients,
// and id_ed25519 is tried before id_rsa. A key counts only when both the private file and a
// readable UTF-8 .pub exist. Among equal platform keys, the first one wins. Client folders are
// taken in path order, and a symlinked client folder is not entered.
TEST(FindLocalSshKey, FollowsCandidateOrderAndSkipsWhatIsNotAKey) {
  const std::string ed = "ssh-ed25519 EDKEY";
  const std::string rsa = "ssh-rsa RSAKEY";
  // In "empty public half matches a blank platform key", both "" and "  " normalize to "". So the
  // match is index 1, not the rsa key at index 0.
  const Case cases[] = {
      {"comments and blanks differ",
       {{".ssh/id_rsa", "private"}, {".ssh/id_rsa.pub", "ssh-rsa   RSAKEY  me@laptop\n"}},
       {},
       {},
       {rsa + " someone@else"},
       std::pair<size_t, std::string>{0, ".ssh/id_rsa"}},
      {"candidate order beats platform order",
       {{".ssh/id_rsa", ""},
        {".ssh/id_rsa.pub", rsa},
        {".ssh/id_ed25519", ""},
        {".ssh/id_ed25519.pub", ed}},
       {},
       {},
       {rsa, ed},
       std::pair<size_t, std::string>{1, ".ssh/id_ed25519"}},
      {"first of equal platform keys",
       {{".ssh/id_ecdsa", ""}, {".ssh/id_ecdsa.pub", rsa}},
       {},
       {},
       {"other", rsa + " a", rsa + " b"},
       std::pair<size_t, std::string>{1, ".ssh/id_ecdsa"}},
      {"private key without its public half", {{".ssh/id_rsa", ""}}, {}, {}, {rsa}, {}},
      {"public half without the private key", {{".ssh/id_rsa.pub", rsa}}, {}, {}, {rsa}, {}},
      {"private key reached through a link",
       {{"keys/real", ""}, {".ssh/id_dsa.pub", rsa}},
       {{".ssh/id_dsa", "../keys/real"}},
       {},
       {rsa},
       std::pair<size_t, std::string>{0, ".ssh/id_dsa"}},
      {"dangling link is no key",
       {{".ssh/id_dsa.pub", rsa}},
       {{".ssh/id_dsa", "gone"}},
       {},
       {rsa},
       {}},
      {"client keys sorted by path",
       {{".sky/clients/b/ssh/sky-key", ""},
        {".sky/clients/b/ssh/sky-key.pub", rsa},
        {".sky/clients/a/ssh/sky-key", ""},
        {".sky/clients/a/ssh/sky-key.pub", rsa}},
       {},
       {},
       {rsa},
       std::pair<size_t, std::string>{0, ".sky/clients/a/ssh/sky-key"}},
      {"default keys come before client keys",
       {{".sky/clients/a/ssh/sky-key", ""},
        {".sky/clients/a/ssh/sky-key.pub", rsa},
        {".ssh/id_dsa", ""},
        {".ssh/id_dsa.pub", rsa}},
       {},
       {},
       {rsa},
       std::pair<size_t, std::string>{0, ".ssh/id_dsa"}},
      {"linked client folder is skipped",
       {{"elsewhere/ssh/sky-key", ""},
        {"elsewhere/ssh/sky-key.pub", rsa},
        {".sky/clients/.keep", ""}},
       {{".sky/clients/linked", "../../elsewhere"}},
       {},
       {rsa},
       {}},
      {"public half that is a pipe is skipped without blocking",
       {{".ssh/id_ed25519", ""}, {".ssh/id_rsa", ""}, {".ssh/id_rsa.pub", rsa}},
       {},
       {".ssh/id_ed25519.pub"},
       {rsa},
       std::pair<size_t, std::string>{0, ".ssh/id_rsa"}},
      {"public half that is not UTF-8 is skipped",
       {{".ssh/id_ed25519", ""}, {".ssh/id_ed25519.pub", "ssh-rsa RSAKEY \xff"}},
       {},
       {},
       {rsa},
       {}},
      {"empty public half matches a blank platform key",
       {{".ssh/id_rsa", ""}, {".ssh/id_rsa.pub", ""}},
       {},
       {},
       {rsa, "  "},
       std::pair<size_t, std::string>{1, ".ssh/id_rsa"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new Environment and TempDir are made for each iteration, so no case sees another case's
    // HOME or files.
    Environment environment;
    TempDir home;
    Environment::set("HOME", home.path());
    for (const File& f : c.files) {
      // The file's parent folders are created before it is written. Paths like .sky/clients/b/ssh
      // need several levels.
      fs::create_directories(fs::path(home.path() + "/" + f.path).parent_path());
      testing::spill(home.path() + "/" + f.path, f.content);
    }
    for (const Link& l : c.links) {
      fs::create_directories(fs::path(home.path() + "/" + l.path).parent_path());
      // create_symlink does not check its target. This is how "gone" becomes a dangling link, and
      // how "../keys/real" from .ssh resolves to HOME/keys/real.
      fs::create_symlink(l.target, home.path() + "/" + l.path);
    }
    for (const std::string& f : c.fifos)
      ASSERT_EQ(::mkfifo((home.path() + "/" + f).c_str(), 0600), 0);
    // keys must outlive the checks below, because found->key is compared as a pointer into this
    // vector.
    std::vector<models::NewSshKeyModel> keys;
    for (const std::string& text : c.platform) keys.push_back(platform_key(text));

    auto found = find_local_ssh_key(keys);
    if (!c.match) {
      EXPECT_FALSE(found.has_value());
      continue;
    }
    ASSERT_TRUE(found.has_value());
    // Comparing addresses tells apart platform keys with the same text, as in the "first of equal
    // platform keys" case, where index 1 is expected and not index 2.
    EXPECT_EQ(found->key, &keys[c.match->first]);
    EXPECT_EQ(found->private_key_path, fs::path(home.path() + "/" + c.match->second));
  }
}

// With HOME cleared, no key is found even though a valid platform key is given.
TEST(FindLocalSshKey, NoHomeNoMatch) {
  Environment environment;  // HOME cleared
  std::vector<models::NewSshKeyModel> keys{platform_key("ssh-rsa RSAKEY")};
  EXPECT_FALSE(find_local_ssh_key(keys).has_value());
}

}  // namespace
}  // namespace corv
