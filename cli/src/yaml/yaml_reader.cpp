// The reader: libyaml events folded into a node tree with an explicit stack, so nesting costs
// heap, not call stack, and the depth limit keeps the tree's own recursion (copy, destroy) safe.

#include <fmt/core.h>
#include <yaml.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>

#include "yaml/yaml.hpp"

namespace corv::yaml {

// The node built here has as_read left false, so the writer treats it as a text and quotes it when
// needed; a built "true" is written as 'true'.
Node Node::scalar(std::string text) {
  Node node;
  node.text = std::move(text);
  return node;
}

Node Node::sequence(std::vector<Node> items) {
  Node node;
  node.kind = NodeKind::sequence;
  node.items = std::move(items);
  return node;
}

Node Node::mapping(std::vector<MapEntry> entries) {
  Node node;
  node.kind = NodeKind::mapping;
  node.entries = std::move(entries);
  return node;
}

// A quoted empty text ('') or an empty text tagged !!null is not plain empty, so callers can tell
// `key:` apart from `key: ''`.
bool Node::is_plain_empty() const {
  return kind == NodeKind::scalar && style == ScalarStyle::plain && tag.empty() && text.empty();
}

// Every entry is scanned and a later match overwrites an earlier one, so with duplicate keys the
// last wins. Keys that are collections are skipped. On a scalar or a sequence, entries is empty,
// so the result is nullptr. The pointer points into entries and is only good until that vector
// changes.
const Node* Node::find(std::string_view key) const {
  const Node* found = nullptr;
  for (const MapEntry& entry : entries) {
    if (entry.key.is_scalar() && entry.key.text == key) found = &entry.value;
  }
  return found;
}

namespace {

Mark to_mark(const yaml_mark_t& mark) { return Mark{mark.line + 1, mark.column + 1}; }

std::string at(const yaml_mark_t& mark) {
  return fmt::format("line {} column {}", mark.line + 1, mark.column + 1);
}

// Only scanner and parser errors carry marks. With a context, the message becomes "<context> at
// line L column C: <problem> at line L column C". Other errors, such as reader or memory errors,
// give the bare problem text.
std::string parser_problem(const yaml_parser_t& parser) {
  std::string text = parser.problem != nullptr ? parser.problem : "invalid YAML";
  if (parser.error == YAML_SCANNER_ERROR || parser.error == YAML_PARSER_ERROR) {
    text += " at " + at(parser.problem_mark);
    if (parser.context != nullptr) {
      text = fmt::format("{} at {}: {}", parser.context, at(parser.context_mark), text);
    }
  }
  return text;
}

ScalarStyle to_style(yaml_scalar_style_t style) {
  switch (style) {
    case YAML_SINGLE_QUOTED_SCALAR_STYLE:
      return ScalarStyle::single_quoted;
    case YAML_DOUBLE_QUOTED_SCALAR_STYLE:
      return ScalarStyle::double_quoted;
    case YAML_LITERAL_SCALAR_STYLE:
      return ScalarStyle::literal;
    case YAML_FOLDED_SCALAR_STYLE:
      return ScalarStyle::folded;
    default:
      return ScalarStyle::plain;
  }
}

std::string tag_text(const yaml_char_t* tag) {
  return tag != nullptr ? std::string(reinterpret_cast<const char*>(tag)) : std::string();
}

// Copying is deleted because two copies would both call yaml_parser_delete on the same state.
struct Parser {
  yaml_parser_t parser;
  Parser() { yaml_parser_initialize(&parser); }
  ~Parser() { yaml_parser_delete(&parser); }
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;
};

// owned is set only after a successful parse, so an event that libyaml never filled is never
// deleted.
struct Event {
  yaml_event_t event{};
  bool owned = false;
  ~Event() {
    if (owned) yaml_event_delete(&event);
  }
};

// The size of a finished subtree, charged again each time an alias copies it, and its height
// in collections, which an alias adds to the depth it is copied at.
struct Cost {
  // A scalar costs one node plus its bytes. A collection starts at one node and adds each child's
  // nodes and bytes.
  size_t nodes = 0;
  size_t bytes = 0;
  // A scalar has height 0 and a collection has 1 plus its tallest child. A sequence holding a
  // mapping of scalars has height 2.
  size_t height = 0;
};

struct Anchored {
  // The anchored tree is shared and immutable. Each alias deep-copies it and charges the stored
  // cost again.
  std::shared_ptr<const Node> node;
  Cost cost;
};

// A collection being built, with the anchor it will be registered under once complete.
struct Frame {
  Node node;
  std::string anchor;
  Cost cost;
  // A mapping's key waits here until its value arrives. The two then become one entry.
  std::optional<Node> pending_key;
};

class TreeBuilder {
 public:
  explicit TreeBuilder(const ReadLimits& limits) : limits_(limits) {}

  // Charges `cost` against the budget; false when it is spent.
  bool charge(const Cost& cost) {
    total_.nodes += cost.nodes;
    total_.bytes += cost.bytes;
    return total_.nodes <= limits_.max_nodes && total_.bytes <= limits_.max_text_bytes;
  }

  bool open(Node node, std::string anchor) {
    // This allows at most max_depth collections open at once.
    if (stack_.size() >= limits_.max_depth) return false;
    stack_.push_back(Frame{std::move(node), std::move(anchor), Cost{1, 0, 1}, std::nullopt});
    return true;
  }

  // Finishes the innermost collection and hands it to its parent.
  CliResult<Unit> close() {
    // The frame is popped before attach, so the finished collection goes to the new innermost
    // frame, its parent, or becomes the root.
    Frame frame = std::move(stack_.back());
    stack_.pop_back();
    return attach(std::move(frame.node), frame.anchor, frame.cost);
  }

  CliResult<Unit> attach(Node node, const std::string& anchor, Cost cost) {
    if (!anchor.empty()) {
      if (!charge(cost)) return budget_error();
      // The anchor stores a copy made before the node is moved into its parent. Reusing a name
      // replaces the entry, so later aliases copy the newest tree.
      anchors_[anchor] = Anchored{std::make_shared<const Node>(node), cost};
    }
    if (stack_.empty()) {
      root_ = std::move(node);
      return Unit{};
    }
    Frame& parent = stack_.back();
    // Folding the child's cost in makes an alias of this parent later pay for everything inside
    // it, nested alias copies included.
    parent.cost.nodes += cost.nodes;
    parent.cost.bytes += cost.bytes;
    parent.cost.height = std::max(parent.cost.height, cost.height + 1);
    // A mapping's children alternate between key and value, so entries keep document order and
    // duplicates.
    if (parent.node.is_sequence()) {
      parent.node.items.push_back(std::move(node));
    } else if (!parent.pending_key) {
      parent.pending_key = std::move(node);
    } else {
      parent.node.entries.push_back(MapEntry{std::move(*parent.pending_key), std::move(node)});
      parent.pending_key.reset();
    }
    return Unit{};
  }

  CliResult<Unit> alias(const std::string& name, const yaml_mark_t& mark) {
    auto it = anchors_.find(name);
    if (it == anchors_.end()) {
      return cli_error(fmt::format("unknown anchor '{}' at {}", name, at(mark)));
    }
    if (!charge(it->second.cost)) return budget_error();
    // The copy must keep within the depth that reading it out in full would have allowed.
    if (stack_.size() + it->second.cost.height > limits_.max_depth) {
      return cli_error(fmt::format("document nested too deeply at {}", at(mark)));
    }
    Node copy = *it->second.node;
    copy.mark = to_mark(mark);
    // An empty anchor keeps the copy from being registered again. Passing the stored cost lets the
    // parents count the expanded size.
    return attach(std::move(copy), std::string(), it->second.cost);
  }

  std::optional<Node>& root() { return root_; }

  static Err<CliError> budget_error() {
    return cli_error("document too large: aliases expand beyond the node budget");
  }

 private:
  const ReadLimits& limits_;
  std::vector<Frame> stack_;
  std::map<std::string, Anchored, std::less<>> anchors_;
  Cost total_;
  std::optional<Node> root_;
};

std::string anchor_text(const yaml_char_t* anchor) { return tag_text(anchor); }

}  // namespace

// Turns "no document" into an error, so callers that need a document get a message and never an
// empty optional.
CliResult<Node> read_document(std::string_view text, const ReadLimits& limits) {
  auto document = read_optional_document(text, limits);
  if (!document) return Err{std::move(document).error()};
  if (!*document) return cli_error("no YAML document found");
  return std::move(**document);
}

CliResult<std::optional<Node>> read_optional_document(std::string_view text,
                                                      const ReadLimits& limits) {
  Parser p;
  yaml_parser_set_input_string(&p.parser, reinterpret_cast<const unsigned char*>(text.data()),
                               text.size());
  yaml_parser_set_encoding(&p.parser, YAML_UTF8_ENCODING);

  TreeBuilder builder(limits);
  // This is set at each document end. A document start after one has ended means a second
  // document.
  bool had_document = false;
  for (;;) {
    Event e;
    // When parsing fails, owned stays false and the event is not freed.
    if (!yaml_parser_parse(&p.parser, &e.event)) return cli_error(parser_problem(p.parser));
    e.owned = true;
    const yaml_event_t& ev = e.event;
    switch (ev.type) {
      case YAML_STREAM_START_EVENT:
        break;
      case YAML_STREAM_END_EVENT:
        // Reaching stream end without a document end means the text held no document, as with an
        // empty text or comments only.
        if (!had_document) return std::optional<Node>();
        return std::move(builder.root());
      case YAML_DOCUMENT_START_EVENT:
        if (had_document) {
          return cli_error(
              fmt::format("more than one YAML document, second at {}", at(ev.start_mark)));
        }
        break;
      case YAML_DOCUMENT_END_EVENT:
        had_document = true;
        break;
      case YAML_ALIAS_EVENT: {
        auto done = builder.alias(anchor_text(ev.data.alias.anchor), ev.start_mark);
        if (!done) return Err{std::move(done).error()};
        break;
      }
      case YAML_SCALAR_EVENT: {
        Node node;
        node.text.assign(reinterpret_cast<const char*>(ev.data.scalar.value),
                         ev.data.scalar.length);
        node.style = to_style(ev.data.scalar.style);
        node.tag = tag_text(ev.data.scalar.tag);
        node.mark = to_mark(ev.start_mark);
        node.as_read = true;
        // A scalar "abc" costs one node and 3 bytes. The cost is charged here once, and once more
        // in attach when the scalar carries an anchor.
        const Cost cost{1, node.text.size()};
        if (!builder.charge(cost)) return TreeBuilder::budget_error();
        auto done = builder.attach(std::move(node), anchor_text(ev.data.scalar.anchor), cost);
        if (!done) return Err{std::move(done).error()};
        break;
      }
      case YAML_SEQUENCE_START_EVENT:
      case YAML_MAPPING_START_EVENT: {
        const bool mapping = ev.type == YAML_MAPPING_START_EVENT;
        Node node = mapping ? Node::mapping() : Node::sequence();
        node.tag = tag_text(mapping ? ev.data.mapping_start.tag : ev.data.sequence_start.tag);
        node.mark = to_mark(ev.start_mark);
        // The collection's own node is charged before the depth check. Its bytes and children are
        // added to its frame as they arrive.
        if (!builder.charge(Cost{1, 0})) return TreeBuilder::budget_error();
        const yaml_char_t* anchor =
            mapping ? ev.data.mapping_start.anchor : ev.data.sequence_start.anchor;
        if (!builder.open(std::move(node), anchor_text(anchor))) {
          return cli_error(fmt::format("document nested too deeply at {}", at(ev.start_mark)));
        }
        break;
      }
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT: {
        auto done = builder.close();
        if (!done) return Err{std::move(done).error()};
        break;
      }
      default:
        break;
    }
  }
}

}  // namespace corv::yaml
