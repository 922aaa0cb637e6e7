/*
 * Finds and escapes the C0 controls, DEL and the two-byte C1 controls in UTF-8 text. Both scans
 * start past the printable ASCII prefix, since no control can lie in it. escape_controls reserves
 * the input's size and fills the string through append_controls_escaped, which copies each clean
 * run between controls in one append.
 */
#include "text/text_forms.hpp"

#include <fmt/format.h>

#include "text/text.hpp"

namespace corv {

namespace {

// UTF-8 encodes the C1 controls U+0080..U+009F as 0xC2 followed by 0x80..0x9F.
constexpr unsigned char kC1Lead = 0xC2;

// True for 0x80..0x9F only: the top three bits must be 100, so 0xA0 (101...) is out.
bool is_c1_tail(unsigned char b) { return (b & 0xE0) == 0x80; }

bool is_c0_or_del(unsigned char b) { return b < 0x20 || b == 0x7F; }

}  // namespace

bool has_control_chars(std::string_view text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  for (std::size_t i = printable_ascii_prefix(text); i < size; ++i) {
    const unsigned char b = bytes[i];
    if (is_c0_or_del(b)) return true;
    if (b == kC1Lead && i + 1 < size && is_c1_tail(bytes[i + 1])) return true;
  }
  return false;
}

void append_controls_escaped(std::string& out, std::string_view text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  std::size_t clean_from = 0;
  for (std::size_t i = printable_ascii_prefix(text); i < size; ++i) {
    const unsigned char b = bytes[i];
    unsigned code = 0;
    std::size_t length = 0;
    if (is_c0_or_del(b)) {
      code = b, length = 1;
    } else if (b == kC1Lead && i + 1 < size && is_c1_tail(bytes[i + 1])) {
      code = bytes[i + 1], length = 2;
    } else {
      continue;
    }
    out.append(text.substr(clean_from, i - clean_from));
    fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", code);
    // Skips the second byte of a C1 pair; the loop's ++i then lands past it.
    i += length - 1;
    clean_from = i + 1;
  }
  // The trailing clean run, or the whole text when no control was found.
  out.append(text.substr(clean_from));
}

std::string escape_controls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_controls_escaped(out, text);
  return out;
}

}  // namespace corv
