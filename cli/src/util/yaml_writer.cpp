// The writer: libyaml's emitter with our choice of scalar style. libyaml alone would write
// `true` or `123` plain (reading back as a boolean or a number elsewhere) and would write some
// line breaks where a reader folds or normalises them; both are decided here instead.

#include <yaml.h>

#include <regex>

#include "util/yaml.hpp"

namespace corv::yaml {

bool resolves_to_non_string(std::string_view text) {
  // Null, booleans (YAML 1.1 spellings included), numbers in every base and form that either
  // version reads, sexagesimal numbers, timestamps, and the merge and value keys.
  static const std::regex kNonString(
      R"(~|null|Null|NULL)"
      R"(|y|Y|yes|Yes|YES|n|N|no|No|NO|true|True|TRUE|false|False|FALSE|on|On|ON|off|Off|OFF)"
      R"(|[-+]?(0b[01_]+|0o?[0-7_]+|0x[0-9a-fA-F_]+))"
      R"(|[-+]?[0-9][0-9_]*(:[0-5]?[0-9])*(\.[0-9_]*)?([eE][-+]?[0-9]+)?)"
      R"(|[-+]?\.[0-9][0-9_]*([eE][-+]?[0-9]+)?)"
      R"(|[-+]?\.(inf|Inf|INF)|\.(nan|NaN|NAN))"
      R"(|[0-9]{4}-[0-9]{1,2}-[0-9]{1,2}([Tt \t].*)?)"
      R"(|<<|=)");
  if (text.empty()) return true;
  return std::regex_match(text.begin(), text.end(), kNonString);
}

namespace {

// Line breaks that a YAML reader folds or turns into "\n" inside literal and quoted styles.
bool has_foreign_break(std::string_view text) {
  return text.find('\r') != std::string_view::npos ||
         text.find("\xC2\x85") != std::string_view::npos ||
         text.find("\xE2\x80\xA8") != std::string_view::npos ||
         text.find("\xE2\x80\xA9") != std::string_view::npos;
}

// The style asked of libyaml; it still falls back to a quoted style where the asked one cannot
// hold the text (leading spaces, indicators, control characters, trailing spaces on a line).
yaml_scalar_style_t choose_style(std::string_view text) {
  if (has_foreign_break(text)) return YAML_DOUBLE_QUOTED_SCALAR_STYLE;
  if (text.find('\n') != std::string_view::npos) {
    // A text that is one break or ends with two needs "keep" chomping, after which libyaml
    // closes the document with "..."; quoting avoids the marker.
    const bool keeps_breaks = text == "\n" || text.ends_with("\n\n");
    return keeps_breaks ? YAML_DOUBLE_QUOTED_SCALAR_STYLE : YAML_LITERAL_SCALAR_STYLE;
  }
  if (resolves_to_non_string(text)) return YAML_SINGLE_QUOTED_SCALAR_STYLE;
  return YAML_PLAIN_SCALAR_STYLE;
}

struct Emitter {
  yaml_emitter_t emitter;
  std::string out;
  Emitter() {
    yaml_emitter_initialize(&emitter);
    yaml_emitter_set_output(&emitter, &Emitter::append, this);
    yaml_emitter_set_encoding(&emitter, YAML_UTF8_ENCODING);
    yaml_emitter_set_unicode(&emitter, 1);
    yaml_emitter_set_width(&emitter, -1);
    yaml_emitter_set_indent(&emitter, 2);
    yaml_emitter_set_break(&emitter, YAML_LN_BREAK);
  }
  ~Emitter() { yaml_emitter_delete(&emitter); }
  Emitter(const Emitter&) = delete;
  Emitter& operator=(const Emitter&) = delete;

  static int append(void* data, unsigned char* buffer, size_t size) {
    static_cast<Emitter*>(data)->out.append(reinterpret_cast<const char*>(buffer), size);
    return 1;
  }

  // The emitter owns and frees the event, also when it fails.
  bool emit(yaml_event_t& event) { return yaml_emitter_emit(&emitter, &event) != 0; }

  CliError failure() const {
    return CliError(emitter.problem != nullptr ? emitter.problem : "YAML emitter failed");
  }
};

bool emit_node(Emitter& e, const Node& node) {
  yaml_event_t event;
  switch (node.kind) {
    case NodeKind::scalar: {
      auto* value = reinterpret_cast<yaml_char_t*>(const_cast<char*>(node.text.data()));
      auto style = choose_style(node.text);
      yaml_char_t* tag = nullptr;
      int implicit = 1;
      if (node.as_read) {
        // Read plain: written plain again, it resolves as it did (a boolean stays one).
        if (node.style == ScalarStyle::plain && !has_foreign_break(node.text) &&
            node.text.find('\n') == std::string::npos) {
          style = YAML_PLAIN_SCALAR_STYLE;
        }
        if (!node.tag.empty()) {
          tag = reinterpret_cast<yaml_char_t*>(const_cast<char*>(node.tag.c_str()));
          implicit = 0;
        }
      }
      if (!yaml_scalar_event_initialize(&event, nullptr, tag, value,
                                        static_cast<int>(node.text.size()), implicit, implicit,
                                        style)) {
        return false;
      }
      return e.emit(event);
    }
    case NodeKind::sequence: {
      const auto style = node.items.empty() ? YAML_FLOW_SEQUENCE_STYLE : YAML_BLOCK_SEQUENCE_STYLE;
      if (!yaml_sequence_start_event_initialize(&event, nullptr, nullptr, 1, style) ||
          !e.emit(event)) {
        return false;
      }
      for (const Node& item : node.items) {
        if (!emit_node(e, item)) return false;
      }
      return yaml_sequence_end_event_initialize(&event) && e.emit(event);
    }
    case NodeKind::mapping: {
      const auto style = node.entries.empty() ? YAML_FLOW_MAPPING_STYLE : YAML_BLOCK_MAPPING_STYLE;
      if (!yaml_mapping_start_event_initialize(&event, nullptr, nullptr, 1, style) ||
          !e.emit(event)) {
        return false;
      }
      for (const MapEntry& entry : node.entries) {
        if (!emit_node(e, entry.key) || !emit_node(e, entry.value)) return false;
      }
      return yaml_mapping_end_event_initialize(&event) && e.emit(event);
    }
  }
  return false;
}

}  // namespace

CliResult<std::string> write_document(const Node& root) {
  Emitter e;
  yaml_event_t event;
  const bool ok =
      yaml_stream_start_event_initialize(&event, YAML_UTF8_ENCODING) && e.emit(event) &&
      yaml_document_start_event_initialize(&event, nullptr, nullptr, nullptr, 1) && e.emit(event) &&
      emit_node(e, root) && yaml_document_end_event_initialize(&event, 1) && e.emit(event) &&
      yaml_stream_end_event_initialize(&event) && e.emit(event) && yaml_emitter_flush(&e.emitter);
  if (!ok) return Err{e.failure()};
  return std::move(e.out);
}

}  // namespace corv::yaml
