#pragma once
// The forms text takes on its way out: control characters escaped for a terminal, the debug
// form, the JSON string form and lossy UTF-8. Commands reach the client's text helpers here.

#include <fmt/core.h>

#include <string>
#include <string_view>

#include "json/debug_form.hpp"
#include "json/escape.hpp"
#include "json/utf8.hpp"

namespace corv {

using json::append_json_string;
using json::debug_form;
using json::to_lossy_utf8;
using json::write_json_string;

// True when the text holds a C0 control (tab and newline included), DEL or a C1 control.
bool has_control_chars(std::string_view text);

// Each C0, DEL and C1 control as \u{hex} (lower case, no leading zeros), the rest as it is:
// text from the service or typed by someone can neither move the cursor, retitle the window nor
// break a line on a terminal.
void append_controls_escaped(std::string& out, std::string_view text);
std::string escape_controls(std::string_view text);

// A format argument written as escape_controls would, without a copy when nothing needs it.
struct EscapedText {
  std::string_view text;
};
inline EscapedText escaped(std::string_view text) { return EscapedText{text}; }

}  // namespace corv

template <>
struct fmt::formatter<corv::EscapedText> : fmt::formatter<std::string_view> {
  template <class Context>
  auto format(const corv::EscapedText& value, Context& ctx) const {
    if (!corv::has_control_chars(value.text)) {
      return fmt::formatter<std::string_view>::format(value.text, ctx);
    }
    return fmt::formatter<std::string_view>::format(corv::escape_controls(value.text), ctx);
  }
};
