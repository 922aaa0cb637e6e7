/*
 * Turns the bytes read from a raw-mode terminal into keys. `feed` appends a chunk to `pending_`
 * and parses it; an escape sequence cut off by the chunk's end stays in `pending_` until the next
 * `feed`, or until `end_sequence` parses with `complete` set so that a lone Escape becomes a key.
 * Between the bracketed-paste markers, bytes gather in `pasted_` and come out as one paste key.
 * The signal keys are matched before any other byte, so a signal key equal to Enter or Ctrl-D is
 * read as the signal.
 */
#include "terminal/prompt_keys.hpp"

#include <algorithm>
#include <optional>

namespace corv {
namespace {

constexpr std::string_view kPasteStart = "\x1b[200~";
constexpr std::string_view kPasteEnd = "\x1b[201~";

bool is_continuation(unsigned char c) { return (c & 0xc0) == 0x80; }

// How many bytes at the end of `bytes` may be the start of `marker`, cut off by the chunk's end.
size_t marker_start_at_end(std::string_view bytes, std::string_view marker) {
  // Longest match first, at most one byte short of the whole marker, since a whole marker is found
  // by `find`. Example: pending ending in "\x1b[20" keeps 4 bytes.
  for (size_t n = std::min(bytes.size(), marker.size() - 1); n > 0; --n) {
    if (bytes.substr(bytes.size() - n) == marker.substr(0, n)) return n;
  }
  return 0;
}

std::optional<KeyKind> signal_key(const SignalKeys& keys, unsigned char c) {
  if (keys.interrupt == c) return KeyKind::interrupt;
  if (keys.quit == c) return KeyKind::quit;
  if (keys.suspend == c) return KeyKind::suspend;
  return std::nullopt;
}

std::optional<KeyKind> control_key(unsigned char c) {
  switch (c) {
    case '\r':
    case '\n':
      return KeyKind::enter;
    case 0x7f:
    case 0x08:
      return KeyKind::backspace;
    case 0x15:
      return KeyKind::clear_line;
    case 0x04:
      return KeyKind::end_of_input;
    default:
      return std::nullopt;
  }
}

}  // namespace

std::vector<Key> KeyParser::feed(std::string_view bytes) {
  pending_ += bytes;
  return parse(false);
}

std::vector<Key> KeyParser::end_sequence() { return parse(true); }

// True once the end marker is found: the paste is complete in `pasted_` and paste mode is over.
bool KeyParser::take_paste() {
  const size_t end = pending_.find(kPasteEnd);
  if (end == std::string::npos) {
    // All but what may be the start of the end marker.
    const size_t kept = marker_start_at_end(pending_, kPasteEnd);
    pasted_.append(pending_, 0, pending_.size() - kept);
    pending_.erase(0, pending_.size() - kept);
    return false;
  }
  pasted_.append(pending_, 0, end);
  pending_.erase(0, end + kPasteEnd.size());
  paste_ = false;
  return true;
}

std::vector<Key> KeyParser::parse(bool complete) {
  std::vector<Key> keys;
  std::string_view bytes = pending_;
  size_t i = 0;
  // What is left from `i` on waits for the next chunk.
  auto keep_rest = [&] {
    pending_.erase(0, i);
    return keys;
  };
  while (i < bytes.size() || paste_) {
    if (paste_) {
      // `take_paste` works from the start of `pending_`, so what was parsed goes first; the view
      // is reset after, as the erase moves the bytes.
      pending_.erase(0, i);
      if (!take_paste()) return keys;
      keys.push_back({KeyKind::paste, std::move(pasted_)});
      pasted_.clear();
      bytes = pending_;
      i = 0;
      continue;
    }
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (const auto kind = signal_key(signal_keys_, c)) {
      keys.push_back({*kind, {}});
      ++i;
      continue;
    }
    if (c == 0x1b) {
      if (i + 1 >= bytes.size()) {
        if (!complete) return keep_rest();
        keys.push_back({KeyKind::escape, {}});
        ++i;
        continue;
      }
      const char intro = bytes[i + 1];
      // Escape followed by any other byte is Escape alone; the next byte is parsed as a key of its
      // own.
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
        if (!complete) return keep_rest();
        i = bytes.size();  // an unknown sequence cut short: dropped
        continue;
      }
      const std::string_view sequence = bytes.substr(i, j + 1 - i);
      if (sequence == "\x1b[A" || sequence == "\x1bOA") keys.push_back({KeyKind::up, {}});
      if (sequence == "\x1b[B" || sequence == "\x1bOB") keys.push_back({KeyKind::down, {}});
      // Other complete sequences give no key; only the paste start marker switches into paste
      // mode, and an end marker outside a paste is dropped.
      paste_ = sequence == kPasteStart;
      i = j + 1;
      continue;
    }
    // Bytes below 0x20 that are no control key are dropped.
    ++i;
    if (const auto kind = control_key(c)) {
      keys.push_back({*kind, {}});
    } else if (c == ' ') {
      keys.push_back({KeyKind::space, " "});
    } else if (c >= 0x20) {
      // A UTF-8 character whole: its continuation bytes belong to it.
      size_t end = i;
      while (end < bytes.size() && is_continuation(static_cast<unsigned char>(bytes[end]))) ++end;
      keys.push_back({KeyKind::text, std::string(bytes.substr(i - 1, end - i + 1))});
      i = end;
    }
  }
  return keep_rest();
}

}  // namespace corv
