/*
 * Checks match_instance_types against a fixed map of instance types. Each input text is paired
 * with the QIDs it must match, and the matches are compared as sorted lists.
 */
#include "api/instance_types.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace corv {
namespace {

models::InstanceTypeModel type(std::string qid, std::string name, std::int32_t gpus) {
  models::InstanceTypeModel t;
  t.qid = std::move(qid);
  t.name = std::move(name);
  t.num_gpus = gpus;
  return t;
}

// Sorting makes the comparison independent of the order the matches come back in. Each match is
// read through ->first as the QID key.
std::vector<std::string> qids(const std::vector<InstanceTypeMatch>& matches) {
  std::vector<std::string> out;
  for (InstanceTypeMatch m : matches) out.push_back(m->first);
  std::sort(out.begin(), out.end());
  return out;
}

// The map is built so that one QID, "small-a100", equals another type's name, to show that a QID
// wins. Some names mix case and non-ASCII letters. Some types share a GPU count: ".8x" must match
// both 8-GPU types. Overlong or doubly signed counts, like "99999999999xa100" and "+-8xa100", must
// match nothing.
TEST(MatchInstanceTypes, QidNameInAnyCaseAndGpuShortForms) {
  const InstanceTypeMap types = {
      {"it_big", type("it_big", "big-a100", 8)},
      {"it_small", type("it_small", "small-a100", 4)},
      {"it_dot", type("it_dot", "big-a100.8x", 2)},
      {"it_h", type("it_h", "h100", 1)},
      {"it_h8", type("it_h8", "h100-8", 8)},
      {"it_x", type("it_x", "8x", 1)},
      {"it_greek", type("it_greek", "ΣIGMA-a100", 3)},
      {"small-a100", type("small-a100", "decoy", 5)},
  };
  struct Case {
    std::string text;
    std::vector<std::string> qids;
  };
  const Case cases[] = {
      // A QID wins over names, even another type's name.
      {"small-a100", {"small-a100"}},
      {"it_h", {"it_h"}},
      // Name in any case, before any short form.
      {"BIG-A100.8X", {"it_dot"}},
      {"H100", {"it_h"}},
      {"σigma-A100", {"it_greek"}},
      // Count first.
      {"8xa100", {"it_big"}},
      {"+8xa100", {"it_big"}},
      {"4XA100", {"it_small"}},
      {"008xa100", {"it_big"}},
      {"99999999999xa100", {}},
      {"+-8xa100", {}},
      // Name, dot, count.
      {"a100.8x", {"it_big"}},
      {"a100.+4x", {"it_small"}},
      {".8x", {"it_big", "it_h8"}},
      {"3xσigma", {"it_greek"}},
      // Neither form: one GPU and the whole text.
      {"h100", {"it_h"}},
      {"8", {"it_x"}},
      {"x8", {}},
      {".x", {}},
      {"nothing", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(qids(match_instance_types(c.text, types)), c.qids) << c.text;
  }
}

// Two types whose names differ only in case both match an upper-case query, so a case-insensitive
// name can give more than one type.
TEST(MatchInstanceTypes, SameNameInAnyCaseMatchesEveryType) {
  const InstanceTypeMap types = {{"a", type("a", "Twin", 1)}, {"b", type("b", "twin", 2)}};
  EXPECT_EQ(qids(match_instance_types("TWIN", types)), (std::vector<std::string>{"a", "b"}));
}

}  // namespace
}  // namespace corv
