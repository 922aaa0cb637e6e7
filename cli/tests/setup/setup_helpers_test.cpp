// The pure pieces of setup: key masking, the launch hint, console addresses, the stored URL.

#include <gtest/gtest.h>

#include "commands/setup/handoff.hpp"
#include "commands/setup/profiles.hpp"
#include "environment.hpp"

namespace corv {
namespace {

// Keys of eight bytes or fewer show only `****`, so "12345678" reveals nothing. Longer keys show
// their first and last four bytes: "123456789" gives "1234...6789". In the first multibyte case,
// the fourth byte falls inside é, so only "abc" is kept, and the last four bytes start inside the
// second é, so only "xyz" is kept. In the last case, the final four bytes "h\xc3\xa9z" hold whole
// characters and are shown as they are.
TEST(MaskKey, ShowsFourBytesAtEachEndOnlyBeyondEight) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "****"},
      {"12345678", "****"},
      {"123456789", "1234...6789"},
      {"cv-test-key", "cv-t...-key"},
      // A character across either cut is left out rather than broken.
      {"abc\xc3\xa9"
       "defg\xc3\xa9"
       "xyz",
       "abc...xyz"},
      {"abcdefgh\xc3\xa9z", "abcd...h\xc3\xa9z"},
  };
  for (const auto& [key, shown] : cases) EXPECT_EQ(mask_key(key), shown) << key;
}

// The hint uses the last path component, and a trailing slash is dropped first ("./bin/corv/"
// gives "corv"). Empty paths, "/", "..", "bin/.." and "tools/cv\xff" all give "cv launch".
TEST(LaunchHint, UsesTheProgramsFileName) {
  const std::pair<std::string, std::string> cases[] = {
      {"cv", "cv launch"},
      {"/usr/local/bin/cv", "cv launch"},
      {"./bin/corv/", "corv launch"},
      {"", "cv launch"},
      {"/", "cv launch"},
      {"..", "cv launch"},
      {"bin/..", "cv launch"},
      {"tools/cv\xff", "cv launch"},
  };
  for (const auto& [path, hint] : cases) EXPECT_EQ(launch_hint(path), hint) << path;
}

TEST(ConsoleAddress, ReplacesEveryApi) {
  EXPECT_EQ(console_address("https://api.corvane.io"), "https://app.corvane.io");
  // Every "api" is replaced, the ones in the path included, so "apiapi" becomes "appapp".
  EXPECT_EQ(console_address("http://api.x/apiapi/v2"), "http://app.x/appapp/v2");
  EXPECT_EQ(console_address("http://127.0.0.1:8080"), "http://127.0.0.1:8080");
  // Replacement does not rescan its own output: only the "api" starting at the second byte
  // matches, so "aapipi" becomes "aapppi".
  EXPECT_EQ(console_address("aapipi"), "aapppi");
}

TEST(StoredApiUrl, OnlyWhenItDiffersFromTheBuiltInEndpoint) {
  testing::Environment env;
  // HOME points at a directory that does not exist, so the user's own home plays no part in the
  // results.
  env.set("HOME", "/nonexistent");
  EXPECT_EQ(stored_api_url(), std::nullopt);
  env.set("CORVANE_API_URL", "https://api.corvane.io");
  EXPECT_EQ(stored_api_url(), std::nullopt);
  // The comparison is exact: a trailing slash makes the address differ from the built-in one, so
  // it is returned.
  env.set("CORVANE_API_URL", "https://api.corvane.io/");
  EXPECT_EQ(stored_api_url(), "https://api.corvane.io/");
  env.set("CORVANE_API_URL", "");
  // An empty value is returned as it is, not treated as unset.
  EXPECT_EQ(stored_api_url(), "");
}

TEST(ProfileLists, RemoveEveryEqualNameAndFindByExactQid) {
  // Matching is exact and case-sensitive: every "a" goes, but "A" stays.
  EXPECT_EQ(remove_profile_name({"a", "b", "a", "A"}, "a"), (std::vector<std::string>{"b", "A"}));
  const std::vector<models::ProjectModel> projects = {
      {"proj_1", "research", ""}, {"proj_2", "proj_1x", ""}, {"proj_1", "dup", ""}};
  // With a duplicated qid, the first project wins, and the result points into the vector itself.
  // Names and qids that differ only in case do not match.
  EXPECT_EQ(find_project(projects, "proj_1"), &projects[0]);
  EXPECT_EQ(find_project(projects, "research"), nullptr);
  EXPECT_EQ(find_project(projects, "PROJ_1"), nullptr);
}

}  // namespace
}  // namespace corv
