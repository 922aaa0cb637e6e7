#include "terminal/prompt_keys.hpp"

namespace corv {

std::vector<Key> parse_keys(std::string_view bytes, bool complete, std::string& rest) {
  std::vector<Key> keys;
  rest.clear();
  size_t i = 0;
  while (i < bytes.size()) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c == 0x1b) {
      if (i + 1 >= bytes.size()) {
        if (complete) {
          keys.push_back({KeyKind::escape, {}});
        } else {
          rest.assign(bytes.substr(i));
        }
        return keys;
      }
      const char intro = bytes[i + 1];
      if (intro != '[' && intro != 'O') {
        keys.push_back({KeyKind::escape, {}});
        ++i;
        continue;
      }
      // CSI or SS3: parameters, then one final byte in 0x40..0x7e.
      size_t j = i + 2;
      while (j < bytes.size() && (static_cast<unsigned char>(bytes[j]) < 0x40 ||
                                  static_cast<unsigned char>(bytes[j]) > 0x7e)) {
        ++j;
      }
      if (j >= bytes.size()) {
        if (!complete) rest.assign(bytes.substr(i));
        return keys;
      }
      if (j == i + 2 && bytes[j] == 'A') keys.push_back({KeyKind::up, {}});
      if (j == i + 2 && bytes[j] == 'B') keys.push_back({KeyKind::down, {}});
      i = j + 1;
      continue;
    }
    ++i;
    if (c == '\r' || c == '\n') {
      keys.push_back({KeyKind::enter, {}});
    } else if (c == ' ') {
      keys.push_back({KeyKind::space, " "});
    } else if (c == 0x7f || c == 0x08) {
      keys.push_back({KeyKind::backspace, {}});
    } else if (c == 0x15) {
      keys.push_back({KeyKind::clear_line, {}});
    } else if (c == 0x04) {
      keys.push_back({KeyKind::end_of_input, {}});
    } else if (c >= 0x20) {
      // A UTF-8 character whole: its continuation bytes belong to it.
      size_t end = i;
      while (end < bytes.size() && (static_cast<unsigned char>(bytes[end]) & 0xc0) == 0x80) ++end;
      keys.push_back({KeyKind::text, std::string(bytes.substr(i - 1, end - i + 1))});
      i = end;
    }
  }
  return keys;
}

}  // namespace corv
