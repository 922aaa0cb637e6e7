/*
 * Tests of the YAML reader and writer. read_document must keep each scalar's text, style, tag and
 * mark, expand aliases and reject malformed or oversized input with a specific message.
 * write_document must produce text that read_document turns back into the same strings, quoting
 * any text YAML would resolve to another type. expect_round_trip is the shared check for the fixed
 * and random texts, and reference_non_string is the regex that resolves_to_non_string is compared
 * with. The random tests use fixed seeds, so a failing text can be reproduced.
 */
#include "yaml/yaml.hpp"

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <random>
#include <regex>

namespace corv::yaml {
namespace {

TEST(YamlReader, KeepsScalarTextStyleAndTag) {
  // The C++ literal "q\\tz" puts the YAML escape \t inside double quotes, which the reader must
  // turn into a real tab. The literal block keeps its final newline. The bare "f:" gives an empty
  // plain scalar with no tag.
  auto doc = read_document(
      "a: 12345\n"
      "b: 'x y'\n"
      "c: \"q\\tz\"\n"
      "d: |\n  l1\n  l2\n"
      "e: !!str true\n"
      "f:\n");
  ASSERT_TRUE(doc) << doc.error().message();
  ASSERT_TRUE(doc->is_mapping());
  struct Case {
    const char* key;
    const char* text;
    ScalarStyle style;
    const char* tag;
  };
  const Case cases[] = {
      {"a", "12345", ScalarStyle::plain, ""},
      {"b", "x y", ScalarStyle::single_quoted, ""},
      {"c", "q\tz", ScalarStyle::double_quoted, ""},
      {"d", "l1\nl2\n", ScalarStyle::literal, ""},
      {"e", "true", ScalarStyle::plain, "tag:yaml.org,2002:str"},
      {"f", "", ScalarStyle::plain, ""},
  };
  // ASSERT_NE stops the test at the first missing key, so the later checks never dereference a
  // null value.
  for (const Case& c : cases) {
    const Node* value = doc->find(c.key);
    ASSERT_NE(value, nullptr) << c.key;
    EXPECT_EQ(value->text, c.text) << c.key;
    EXPECT_EQ(value->style, c.style) << c.key;
    EXPECT_EQ(value->tag, c.tag) << c.key;
  }
  EXPECT_TRUE(doc->find("f")->is_plain_empty());
  EXPECT_EQ(doc->find("d")->mark.line, 4u);
}

TEST(YamlReader, KeepsDuplicateKeysInOrderAndFindsTheLast) {
  // Both entries stay in `entries` in input order, while find returns the later value.
  auto doc = read_document("k: 1\nk: 2\n");
  ASSERT_TRUE(doc);
  ASSERT_EQ(doc->entries.size(), 2u);
  EXPECT_EQ(doc->find("k")->text, "2");
}

TEST(YamlReader, ExpandsAliases) {
  // The alias under b must become a full copy of the anchored flow mapping, with its own two-item
  // sequence under k.
  auto doc = read_document("a: &x {k: [1, 2]}\nb: *x\n");
  ASSERT_TRUE(doc) << doc.error().message();
  const Node* b = doc->find("b");
  ASSERT_TRUE(b && b->is_mapping());
  ASSERT_EQ(b->find("k")->items.size(), 2u);
  EXPECT_EQ(b->find("k")->items[1].text, "2");
}

TEST(YamlReader, EmptyDocumentIsAPlainEmptyScalar) {
  // A bare document marker reads as a plain empty scalar. The empty input "" in Failures is
  // instead rejected with "no YAML document found".
  auto doc = read_document("---\n");
  ASSERT_TRUE(doc);
  EXPECT_TRUE(doc->is_plain_empty());
}

TEST(YamlReader, Failures) {
  // Each line holds ten aliases of the line before, so h expands to 10^8 scalars from under 400
  // bytes of text. The node budget must stop it long before that.
  const std::string laughs =
      "a: &a [x, x, x, x, x, x, x, x, x, x]\n"
      "b: &b [*a, *a, *a, *a, *a, *a, *a, *a, *a, *a]\n"
      "c: &c [*b, *b, *b, *b, *b, *b, *b, *b, *b, *b]\n"
      "d: &d [*c, *c, *c, *c, *c, *c, *c, *c, *c, *c]\n"
      "e: &e [*d, *d, *d, *d, *d, *d, *d, *d, *d, *d]\n"
      "f: &f [*e, *e, *e, *e, *e, *e, *e, *e, *e, *e]\n"
      "g: &g [*f, *f, *f, *f, *f, *f, *f, *f, *f, *f]\n"
      "h: &h [*g, *g, *g, *g, *g, *g, *g, *g, *g, *g]\n";
  // Each anchor nests the one before: a short text, a tree far deeper than the limit.
  std::string stacked = "a0: &a0 [x]\n";
  for (int i = 1; i < 300; ++i) stacked += fmt::format("a{}: &a{} [*a{}]\n", i, i, i - 1);
  struct Case {
    std::string text;
    std::string message;
  };
  // Messages are matched as substrings, so a case need not spell out the column or the parser's
  // full wording. "a: &s [*s]" shows that an anchor cannot be used inside its own node, so a
  // self-reference cannot loop.
  const Case cases[] = {
      {stacked, "document nested too deeply at line 256 column"},
      {"", "no YAML document found"},
      {"# only a comment\n", "no YAML document found"},
      {"a: 1\n---\nb: 2\n", "more than one YAML document, second at line 2 column 1"},
      {"a: 1\n...\n---\n", "more than one YAML document"},
      {"a: *nope\n", "unknown anchor 'nope' at line 1 column 4"},
      {"a: &s [*s]\n", "unknown anchor 's'"},
      {"a: [1\n", "while parsing a flow sequence at line 1 column 4: did not find expected"},
      {"a: b\n c: d\n", "mapping values are not allowed in this context at line 2 column 3"},
      {laughs, "document too large: aliases expand beyond the node budget"},
      {std::string(300, '[') + std::string(300, ']'), "document nested too deeply at line 1"},
      {std::string("a: \x01\n"), "control characters are not allowed"},
  };
  for (const Case& c : cases) {
    auto doc = read_document(c.text);
    ASSERT_FALSE(doc) << c.text;
    EXPECT_NE(doc.error().message().find(c.message), std::string::npos)
        << c.text << " -> " << doc.error().message();
  }
}

TEST(YamlReader, TextBudgetCountsAliasCopies) {
  // The 30-byte text plus one alias copy stays under 100 bytes. The original plus three copies,
  // 120 bytes, is over, so copies count against the budget as well as the text read.
  ReadLimits limits;
  limits.max_text_bytes = 100;
  EXPECT_TRUE(read_document("a: &a '" + std::string(30, 'x') + "'\nb: *a\n", limits));
  EXPECT_FALSE(read_document("a: &a '" + std::string(30, 'x') + "'\nb: [*a, *a, *a]\n", limits));
}

// Writes `text` as a mapping key, a mapping value and a sequence item, reads it back and
// checks that each place gives the same text and that no document marker was written.
void expect_round_trip(const std::string& text) {
  // The same text is placed as a key, a value and a sequence item, because the writer may quote
  // differently in each place.
  Node root = Node::mapping();
  root.entries.push_back(MapEntry{Node::scalar(text), Node::scalar(text)});
  root.entries.push_back(
      MapEntry{Node::scalar("seq"), Node::sequence({Node::scalar(text), Node::scalar("z")})});
  auto written = write_document(root);
  ASSERT_TRUE(written) << written.error().message();
  // rfind at position 0 checks only the start of the output, so texts such as "---" must be quoted
  // rather than written where they read as a marker.
  EXPECT_EQ(written->rfind("---", 0), std::string::npos) << *written;
  EXPECT_EQ(written->find("\n...\n"), std::string::npos) << *written;
  EXPECT_EQ(written->back(), '\n');
  auto back = read_document(*written);
  ASSERT_TRUE(back) << *written << "\n" << back.error().message();
  ASSERT_EQ(back->entries.size(), 2u) << *written;
  EXPECT_EQ(back->entries[0].key.text, text) << *written;
  EXPECT_EQ(back->entries[0].value.text, text) << *written;
  ASSERT_EQ(back->entries[1].value.items.size(), 2u) << *written;
  EXPECT_EQ(back->entries[1].value.items[0].text, text) << *written;
  // A text YAML would resolve to another type never comes back plain.
  if (resolves_to_non_string(text)) {
    EXPECT_NE(back->entries[0].value.style, ScalarStyle::plain) << *written;
  }
}

TEST(YamlWriter, RoundTripsTrickyTexts) {
  // The list covers type-resolving words and numbers, YAML indicator characters, leading and
  // trailing spaces, line breaks of several kinds, multibyte text and a 200-byte key.
  const std::string texts[] = {
      "true",
      "123",
      "null",
      "~",
      "",
      " a",
      "a ",
      "a: b",
      "#x",
      "x\ny",
      "yes",
      "on",
      "0x1F",
      "Grüße ✓",
      "日本",
      "x\ny\n",
      "x\n\n",
      "\n",
      "\nx",
      " x\ny",
      "x \ny",
      "a\tb",
      "x\r\ny",
      "x\xC2\x85y",
      "x\xE2\x80\xA8y",
      "-",
      "- a",
      "? a",
      "'q'",
      "\"q\"",
      "a #b",
      "---",
      "...",
      "*a",
      "&a",
      "!t",
      "%x",
      "@x",
      "`x",
      "{a}",
      "[a]",
      "a,b",
      "1.5e3",
      ".inf",
      "-.5",
      "1_000",
      "1:20",
      "0o17",
      "2024-01-02",
      "<<",
      "=",
      "NULL",
      "False",
      "\xEF\xBB\xBFx",
      std::string(200, 'k'),
      "https://api.example:8443/v2?x=1#f",
  };
  for (const std::string& text : texts) expect_round_trip(text);
}

TEST(YamlWriter, RoundTripsRandomTexts) {
  const char* pieces[] = {
      "a", " ", "\n", ":", "#", "-", "'", "\"", "\t", "\r", "é",  "\xC2\x85",     "?", "{",
      "&", "*", "!",  "|", ">", ",", "[", "0",  ".",  "~",  "\\", "\xE2\x80\xA9", "%", "n"};
  // Seed 4 fixes the sequence. Each text joins 0 to 8 of the 28 pieces, so the empty text is
  // included.
  std::mt19937 rng(4);
  std::uniform_int_distribution<size_t> piece(0, std::size(pieces) - 1);
  std::uniform_int_distribution<int> length(0, 8);
  for (int i = 0; i < 3000; ++i) {
    std::string text;
    for (int n = length(rng); n > 0; --n) text += pieces[piece(rng)];
    expect_round_trip(text);
    // The loop stops at the first failing text so one writer fault does not print thousands of
    // messages.
    if (HasFailure()) break;
  }
}

TEST(YamlWriter, ChoosesStyles) {
  Node root = Node::mapping();
  const char* texts[] = {"plain text", "true", "", "a: b", "x\ny", "0x1F"};
  for (const char* text : texts) {
    root.entries.push_back(MapEntry{Node::scalar("k"), Node::scalar(text)});
  }
  root.entries.push_back(MapEntry{Node::scalar("m"), Node::mapping()});
  root.entries.push_back(MapEntry{Node::scalar("s"), Node::sequence()});
  auto written = write_document(root);
  ASSERT_TRUE(written);
  // The writer leaves safe text plain and single-quotes the empty text, texts that resolve to
  // another type and texts holding ": ". A two-line text without a final newline becomes a literal
  // block with "|-", and an empty mapping or sequence becomes "{}" or "[]".
  EXPECT_EQ(*written,
            "k: plain text\n"
            "k: 'true'\n"
            "k: ''\n"
            "k: 'a: b'\n"
            "k: |-\n"
            "  x\n"
            "  y\n"
            "k: '0x1F'\n"
            "m: {}\n"
            "s: []\n");
  // A scalar at the root closes no document with "..." either.
  EXPECT_EQ(*write_document(Node::scalar("x")), "x\n");
}

TEST(YamlWriter, NonStringTexts) {
  for (const char* text : {"", "~", "null", "Yes", "off", "12", "-1.5", "0b101", "0o7", "1e3",
                           ".NaN", "+.inf", "1:30", "2001-12-14", "2001-12-14t21:59:43.10-05:00"}) {
    EXPECT_TRUE(resolves_to_non_string(text)) << text;
  }
  // Near misses: each looks like one of the forms above but has extra, missing or misplaced
  // characters.
  for (const char* text : {"nulls", "yes!", "1.2.3", "0x", "abc", "1e", "proj_12", "TRUEX"}) {
    EXPECT_FALSE(resolves_to_non_string(text)) << text;
  }
}

// Scalars that were read keep their type when written again; built ones are texts.
TEST(YamlWriter, ReadScalarsKeepTheirType) {
  const std::string text =
      "a: true\n"
      "b: 'true'\n"
      "c: 12\n"
      "d: ~\n"
      "e:\n"
      "f: !!binary aGk=\n"
      "g: !x y\n"
      "h: plain text\n";
  auto doc = read_document(text);
  ASSERT_TRUE(doc) << doc.error().message();
  auto written = write_document(*doc);
  ASSERT_TRUE(written) << written.error().message();
  // The output must equal the input byte for byte. A plain true stays plain because it was read
  // plain, the quoted 'true' stays quoted, and both tags are written back.
  EXPECT_EQ(*written, text);

  Node built = Node::mapping({MapEntry{Node::scalar("a"), Node::scalar("true")}});
  // A built scalar has no read style, so its text is quoted like any other string that would
  // resolve to a boolean.
  EXPECT_EQ(*write_document(built), "a: 'true'\n");
}

// The previous definition, kept as the reference the linear matchers must agree with.
bool reference_non_string(const std::string& text) {
  // No alternative matches the empty text, so that case is tested apart in the return below.
  static const std::regex kNonString(
      R"(~|null|Null|NULL)"
      R"(|y|Y|yes|Yes|YES|n|N|no|No|NO|true|True|TRUE|false|False|FALSE|on|On|ON|off|Off|OFF)"
      R"(|[-+]?(0b[01_]+|0o?[0-7_]+|0x[0-9a-fA-F_]+))"
      R"(|[-+]?[0-9][0-9_]*(:[0-5]?[0-9])*(\.[0-9_]*)?([eE][-+]?[0-9]+)?)"
      R"(|[-+]?\.[0-9][0-9_]*([eE][-+]?[0-9]+)?)"
      R"(|[-+]?\.(inf|Inf|INF)|\.(nan|NaN|NAN))"
      R"(|[0-9]{4}-[0-9]{1,2}-[0-9]{1,2}([Tt \t].*)?)"
      R"(|<<|=)");
  return text.empty() || std::regex_match(text, kNonString);
}

TEST(YamlWriter, NonStringMatchersAgreeWithTheReference) {
  // Boundary cases for each form: signs, underscores, sexagesimal parts, empty exponents and
  // prefixes, the case rules of inf and nan, and date digit counts and separators.
  const char* texts[] = {
      "0",
      "-0",
      "+12_3",
      "1:30",
      "1:60",
      "1:5:09",
      "190:20:30",
      "1:",
      "1.",
      "1._5e+3",
      "1e3",
      "1E-03",
      "1e",
      "1e+",
      "0b",
      "0b1_0",
      "-0b102",
      "0o",
      "0o17",
      "08",
      "0_7",
      "0x",
      "0xDEAD_beef",
      "+0xg",
      ".5",
      "-.5e2",
      ".",
      "._5",
      ".inf",
      "-.Inf",
      "+.INF",
      ".nan",
      "-.nan",
      ".NaN",
      ".iNf",
      "2001-12-14",
      "2001-1-1",
      "2001-12-14T",
      "2001-12-14 x",
      "2001-12-14\tx",
      "2001-12-14x",
      "2001-12-14t1\n",
      "2001-12-14 \r",
      "2001-123-1",
      "201-12-14",
      "<<",
      "=",
      "==",
      "~~",
      "Yes",
      "yES",
      "ON",
      "oN",
      "null ",
      " 1",
      "1 ",
      "1:3.5",
      "12:34:56.7e8",
      "1__",
      "+",
      "-",
      "_1",
      "1-2",
  };
  for (const char* text : texts) {
    EXPECT_EQ(resolves_to_non_string(text), reference_non_string(text)) << text;
  }
  // Short texts over the characters the forms are made of.
  const char alphabet[] = "0159:._-+eExobTt nainf\n";
  std::mt19937 rng(7);
  // sizeof counts the terminating NUL, so the highest index drawn is sizeof alphabet - 2, the last
  // real character.
  std::uniform_int_distribution<size_t> pick(0, sizeof alphabet - 2);
  std::uniform_int_distribution<int> length(1, 12);
  for (int i = 0; i < 20000; ++i) {
    std::string text;
    for (int n = length(rng); n > 0; --n) text += alphabet[pick(rng)];
    // Every third text gets a date-like prefix, so the date form and its tail are reached far more
    // often than by chance.
    if (i % 3 == 0) text = "2001-1" + text;
    ASSERT_EQ(resolves_to_non_string(text), reference_non_string(text)) << text;
  }
}

// The regular expressions recursed once per character and overflowed the stack on these.
TEST(YamlWriter, LongNumberAndDateLikeTextsAreLinear) {
  // 30000 digits form one integer, the text after the date's space matches the open tail of the
  // timestamp form, and a run of digits ending in x is no number.
  EXPECT_TRUE(resolves_to_non_string(std::string(30000, '7')));
  EXPECT_TRUE(resolves_to_non_string("2001-12-14 " + std::string(100000, 'x')));
  EXPECT_FALSE(resolves_to_non_string(std::string(100000, '1') + "x"));
  Node root = Node::mapping();
  root.entries.push_back(MapEntry{Node::scalar("k"), Node::scalar(std::string(30000, '7'))});
  auto written = write_document(root);
  ASSERT_TRUE(written);
  // The all-digit text resolves to an integer, so the writer single-quotes it whole.
  EXPECT_EQ(*written, "k: '" + std::string(30000, '7') + "'\n");
}

}  // namespace
}  // namespace corv::yaml
