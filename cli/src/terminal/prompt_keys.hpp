#pragma once
// The keys a prompt understands, parsed from the bytes a terminal in raw mode sends.

#include <string>
#include <string_view>
#include <vector>

namespace corv {

enum class KeyKind { up, down, enter, space, backspace, clear_line, escape, end_of_input, text };

struct Key {
  KeyKind kind;
  std::string text;  // the bytes of a `text` key
  bool operator==(const Key&) const = default;
};

// Parses the keys in `bytes`. A lone escape byte at the end is left in `rest` unless
// `complete` says nothing more follows (then it is the Escape key). Unknown escape sequences
// and other control bytes are dropped.
std::vector<Key> parse_keys(std::string_view bytes, bool complete, std::string& rest);

}  // namespace corv
