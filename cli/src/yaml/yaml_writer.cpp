// The writer: libyaml's emitter with our choice of scalar style. libyaml alone would write
// `true` or `123` plain (reading back as a boolean or a number elsewhere) and would write some
// line breaks where a reader folds or normalises them; both are decided here instead.

#include <yaml.h>

#include <array>
#include <string_view>

#include "yaml/yaml.hpp"

namespace corv::yaml {

namespace {

// Each matcher reads its form left to right once; every choice is decided by the next
// character, so no backtracking (and no recursion) is needed.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}
  bool done() const { return pos_ == text_.size(); }
  char peek() const { return done() ? '\0' : text_[pos_]; }
  bool take(char c) {
    if (done() || text_[pos_] != c) return false;
    ++pos_;
    return true;
  }
  template <class Pred>
  bool take_if(Pred pred) {
    if (done() || !pred(text_[pos_])) return false;
    ++pos_;
    return true;
  }
  // Takes characters while `pred` holds; returns how many.
  template <class Pred>
  size_t take_while(Pred pred) {
    const size_t start = pos_;
    while (!done() && pred(text_[pos_])) ++pos_;
    return pos_ - start;
  }
  bool take_word(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }
  std::string_view rest() const { return text_.substr(pos_); }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_digit_(char c) { return is_digit(c) || c == '_'; }

void take_sign(Cursor& in) {
  in.take_if([](char c) { return c == '-' || c == '+'; });
}

// [eE][-+]?[0-9]+, optional: false only when it starts and is cut short.
bool take_exponent(Cursor& in) {
  if (!in.take_if([](char c) { return c == 'e' || c == 'E'; })) return true;
  take_sign(in);
  return in.take_while(is_digit) > 0;
}

bool is_word(std::string_view text) {
  static constexpr std::array<std::string_view, 27> kWords = {
      "~",     "null",  "Null", "NULL", "y",  "Y",    "yes",  "Yes",  "YES",
      "n",     "N",     "no",   "No",   "NO", "true", "True", "TRUE", "false",
      "False", "FALSE", "on",   "On",   "ON", "off",  "Off",  "OFF",  "<<"};
  for (std::string_view word : kWords) {
    if (text == word) return true;
  }
  return text == "=";
}

// [-+]?(0b[01_]+|0o?[0-7_]+|0x[0-9a-fA-F_]+)
bool is_based_integer(std::string_view text) {
  Cursor in(text);
  take_sign(in);
  if (!in.take('0')) return false;
  if (in.take('b'))
    return in.take_while([](char c) { return c == '0' || c == '1' || c == '_'; }) > 0 && in.done();
  if (in.take('x')) {
    return in.take_while([](char c) {
      return is_digit_(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    }) > 0 &&
           in.done();
  }
  in.take('o');
  return in.take_while([](char c) { return (c >= '0' && c <= '7') || c == '_'; }) > 0 && in.done();
}

// [-+]?[0-9][0-9_]*(:[0-5]?[0-9])*(\.[0-9_]*)?([eE][-+]?[0-9]+)?
bool is_decimal(std::string_view text) {
  Cursor in(text);
  take_sign(in);
  if (!in.take_if(is_digit)) return false;
  in.take_while(is_digit_);
  while (in.take(':')) {
    // One digit, or two of which the first is 0-5: a digit left over could match nothing.
    const std::string_view rest = in.rest();
    if (rest.size() >= 2 && rest[0] >= '0' && rest[0] <= '5' && is_digit(rest[1])) {
      in.take_word(rest.substr(0, 2));
    } else if (!in.take_if(is_digit)) {
      return false;
    }
  }
  if (in.take('.')) in.take_while(is_digit_);
  return take_exponent(in) && in.done();
}

// [-+]?\.[0-9][0-9_]*([eE][-+]?[0-9]+)?  and  [-+]?\.(inf|Inf|INF)  and  \.(nan|NaN|NAN)
bool is_dotted_number(std::string_view text) {
  if (text == ".nan" || text == ".NaN" || text == ".NAN") return true;
  Cursor in(text);
  take_sign(in);
  if (!in.take('.')) return false;
  if (in.take_word("inf") || in.take_word("Inf") || in.take_word("INF")) return in.done();
  if (!in.take_if(is_digit)) return false;
  in.take_while(is_digit_);
  return take_exponent(in) && in.done();
}

// [0-9]{4}-[0-9]{1,2}-[0-9]{1,2}([Tt \t].*)?  where '.' is anything but a line break.
bool is_timestamp(std::string_view text) {
  Cursor in(text);
  for (int i = 0; i < 4; ++i) {
    if (!in.take_if(is_digit)) return false;
  }
  for (int part = 0; part < 2; ++part) {
    if (!in.take('-') || !in.take_if(is_digit)) return false;
    in.take_if(is_digit);
  }
  if (in.done()) return true;
  if (!in.take_if([](char c) { return c == 'T' || c == 't' || c == ' ' || c == '\t'; })) {
    return false;
  }
  return in.rest().find_first_of("\r\n") == std::string_view::npos;
}

}  // namespace

bool resolves_to_non_string(std::string_view text) {
  // Null, booleans (YAML 1.1 spellings included), numbers in every base and form that either
  // version reads, sexagesimal numbers, timestamps, and the merge and value keys.
  return text.empty() || is_word(text) || is_based_integer(text) || is_decimal(text) ||
         is_dotted_number(text) || is_timestamp(text);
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
