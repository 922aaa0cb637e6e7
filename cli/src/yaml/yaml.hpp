#pragma once
// A small YAML layer on libyaml's event API: one document in, a node tree out, and back.
// Scalars keep their text, style and tag as written, so callers decide what "null" or "123"
// means. The writer chooses every scalar's style itself so that each text reads back unchanged.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"

namespace corv::yaml {

enum class NodeKind { scalar, sequence, mapping };
enum class ScalarStyle { plain, single_quoted, double_quoted, literal, folded };

// Where a node starts in the text, both counted from 1.
struct Mark {
  size_t line = 0;
  size_t column = 0;
};

struct MapEntry;

struct Node {
  NodeKind kind = NodeKind::scalar;
  std::string text;  // scalars only
  ScalarStyle style = ScalarStyle::plain;
  std::string tag;  // the explicit tag, resolved ("tag:yaml.org,2002:str"); empty when none
  Mark mark;
  std::vector<Node> items;        // sequences
  std::vector<MapEntry> entries;  // mappings, in document order, duplicates kept
  // Set on scalars by the reader. The writer gives such a scalar its type back (a plain `true`
  // stays a boolean, a tag stays); built scalars are always written as texts.
  bool as_read = false;

  static Node scalar(std::string text);
  static Node sequence(std::vector<Node> items = {});
  static Node mapping(std::vector<MapEntry> entries = {});

  bool is_scalar() const { return kind == NodeKind::scalar; }
  bool is_mapping() const { return kind == NodeKind::mapping; }
  bool is_sequence() const { return kind == NodeKind::sequence; }
  // A plain scalar without a tag and without text: what `key:` with no value gives.
  bool is_plain_empty() const;
  // The value of the last entry whose key is a scalar with exactly this text.
  const Node* find(std::string_view key) const;
};

struct MapEntry {
  Node key;
  Node value;
};

// Bounds on what one document may grow into. Aliases copy their anchor's tree, so a small
// text can ask for a huge one; every node and scalar byte, copies included, counts.
struct ReadLimits {
  size_t max_nodes = 1'000'000;
  size_t max_text_bytes = 64u << 20;
  size_t max_depth = 256;
};

// Reads exactly one document from UTF-8 text. No document, a second document, a syntax error,
// an unknown alias or a document beyond the limits fail with a message naming the position.
CliResult<Node> read_document(std::string_view text, const ReadLimits& limits = {});
// The same, but a text without any document (empty, or comments only) gives none.
CliResult<std::optional<Node>> read_optional_document(std::string_view text,
                                                      const ReadLimits& limits = {});

// Writes one document in block style, indent 2, unicode, no folding, no document markers.
// Built scalars get the style that makes them read back as the same text; scalars the reader
// made keep their type: a plain one stays plain and a tag is written again.
// Empty collections are written as {} and [].
CliResult<std::string> write_document(const Node& root);

// True when a plain scalar with this text would read as something other than a string in
// YAML 1.1 or 1.2 (null, boolean, number, timestamp, merge key), the empty text included.
bool resolves_to_non_string(std::string_view text);

}  // namespace corv::yaml
