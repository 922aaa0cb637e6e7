#pragma once
// The keys a prompt understands, parsed from the bytes a terminal in raw mode sends.

#include <string>
#include <string_view>
#include <vector>

#include "terminal/signal_keys.hpp"

namespace corv {

enum class KeyKind {
  up,
  down,
  enter,
  space,
  backspace,
  clear_line,
  escape,
  end_of_input,
  text,
  paste,  // what a bracketed paste held, in `text`: never a typed key
  interrupt,
  quit,
  suspend,
};

struct Key {
  KeyKind kind;
  std::string text;  // the bytes of a `text` key or a paste
  bool operator==(const Key&) const = default;
};

// Parses what the terminal sends, chunk by chunk: a sequence or a paste may be split across
// reads. Unknown escape sequences and other control bytes are dropped. The terminal's signal keys
// are keys of their own, except within a paste.
class KeyParser {
 public:
  explicit KeyParser(SignalKeys signal_keys = {}) : signal_keys_(signal_keys) {}

  // The keys that `bytes` completes; what is left unfinished waits for the next chunk.
  std::vector<Key> feed(std::string_view bytes);

  // Whether an escape sequence outside a paste is unfinished: a lone Escape, or the start of an
  // arrow key's sequence whose rest is still on its way.
  bool sequence_unfinished() const { return !paste_ && !pending_.empty(); }

  // Nothing more of the unfinished sequence comes: a lone Escape is the Escape key, the start of
  // another sequence is dropped.
  std::vector<Key> end_sequence();

 private:
  // Parses from `pending_`, keeping there what stays unfinished.
  std::vector<Key> parse(bool complete);
  // Takes the paste's bytes from `pending_` up to its end; false while the end has not come.
  bool take_paste();

  SignalKeys signal_keys_;
  std::string pending_;
  bool paste_ = false;  // within a bracketed paste
  std::string pasted_;
};

}  // namespace corv
