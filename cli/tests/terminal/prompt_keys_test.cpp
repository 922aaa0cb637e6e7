#include "terminal/prompt_keys.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>
#include <vector>

namespace corv {
namespace {

const SignalKeys kKeys{0x03, 0x1c, 0x1a};

Key text(std::string bytes) { return {KeyKind::text, std::move(bytes)}; }
Key paste(std::string bytes) { return {KeyKind::paste, std::move(bytes)}; }
Key kind(KeyKind kind) { return {kind, {}}; }

std::vector<Key> parse_whole(std::string_view bytes, SignalKeys keys = kKeys) {
  KeyParser parser(keys);
  return parser.feed(bytes);
}

struct Case {
  const char* name;
  std::string bytes;
  std::vector<Key> keys;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

// Pasted text is one key whatever it holds; typed keys around it stay keys.
const Case kCases[] = {
    {"a paste", "\x1b[200~my-eval-sweep\x1b[201~", {paste("my-eval-sweep")}},
    {"moves, line ends and answers in a paste",
     "\x1b[200~k\r\ny j\x1b[201~n",
     {paste("k\r\ny j"), text("n")}},
    {"the signal keys in a paste", "\x1b[200~a\x03\x1a\x1c\x1b[201~", {paste("a\x03\x1a\x1c")}},
    {"sequences in a paste", "\x1b[200~\x1b[B\x1b\x1b[20~\x1b[201~", {paste("\x1b[B\x1b\x1b[20~")}},
    {"an empty paste between keys",
     "j\x1b[200~\x1b[201~\x1b[A",
     {text("j"), paste(""), kind(KeyKind::up)}},
    {"the signal keys typed",
     "\x03\x1c\x1a",
     {kind(KeyKind::interrupt), kind(KeyKind::quit), kind(KeyKind::suspend)}},
};

class KeyParserCases : public testing::TestWithParam<Case> {};

TEST_P(KeyParserCases, ParsesTheWholeChunk) {
  EXPECT_EQ(parse_whole(GetParam().bytes), GetParam().keys);
}

// However the terminal's bytes are cut into reads, the keys are the same.
TEST_P(KeyParserCases, ParsesTheSameKeysWhereverAReadEnds) {
  const std::string& bytes = GetParam().bytes;
  for (size_t cut = 1; cut < bytes.size(); ++cut) {
    KeyParser parser(kKeys);
    std::vector<Key> keys = parser.feed(std::string_view(bytes).substr(0, cut));
    for (Key& key : parser.feed(std::string_view(bytes).substr(cut))) keys.push_back(key);
    EXPECT_EQ(keys, GetParam().keys) << "cut after byte " << cut;
  }
  KeyParser parser(kKeys);
  std::vector<Key> keys;
  for (const char byte : bytes) {
    for (Key& key : parser.feed(std::string_view(&byte, 1))) keys.push_back(key);
  }
  EXPECT_EQ(keys, GetParam().keys) << "a byte at a time";
}

INSTANTIATE_TEST_SUITE_P(Table, KeyParserCases, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) {
                           std::string name;
                           for (const char c : std::string(info.param.name)) {
                             name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           }
                           return name;
                         });

// A paste unfinished is no sequence to end on a timer: the rest of it may take long to come.
TEST(KeyParser, OnlyAnEscapeOutsideAPasteWaitsToBeEnded) {
  KeyParser parser(kKeys);
  EXPECT_TRUE(parser.feed("\x1b").empty());
  EXPECT_TRUE(parser.sequence_unfinished());
  EXPECT_EQ(parser.end_sequence(), std::vector<Key>{kind(KeyKind::escape)});

  EXPECT_TRUE(parser.feed("\x1b[200~y\x1b").empty());
  EXPECT_FALSE(parser.sequence_unfinished());
  EXPECT_EQ(parser.feed("[201~y"), (std::vector<Key>{paste("y"), text("y")}));
}

// A key the terminal has disabled is no signal key: its byte is a control byte, dropped.
TEST(KeyParser, ADisabledSignalKeyIsNone) {
  EXPECT_EQ(parse_whole("\x03\x1a\x1cy", SignalKeys{}), std::vector<Key>{text("y")});
  EXPECT_EQ(parse_whole("q", SignalKeys{'q', std::nullopt, std::nullopt}),
            std::vector<Key>{kind(KeyKind::interrupt)});
}

}  // namespace
}  // namespace corv
