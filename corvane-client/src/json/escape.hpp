#pragma once
// The two ways this client quotes text: the debug form shown to people and the JSON string
// form sent to the service. Every quoted text goes through one of these.

#include <string>
#include <string_view>

namespace corv::json {

// Double-quoted; `"` and `\` escaped, \n \r \t \0, other control characters as \u{hex}.
void append_debug_quoted(std::string& out, std::string_view text);
std::string debug_quoted(std::string_view text);

// A JSON string: `"` and `\` escaped, \b \t \n \f \r, other bytes below 32 as \u00xx, the rest
// as they are.
void append_json_string(std::string& out, std::string_view text);
// The same form written at `out`, which has room for 6 * size + 2 bytes; returns its end.
char* write_json_string(char* out, std::string_view text);

// The shortest decimal that reads back to the same double, never in exponent form, with ".0"
// when it has no fraction (1e3 is "1000.0").
std::string float_words(double value);

}  // namespace corv::json
