#pragma once
// Response bodies are read as text: every invalid UTF-8 sequence becomes U+FFFD.

#include <cstddef>
#include <string>
#include <string_view>

namespace corv::json {

// A valid body comes back as it went in, without a copy.
std::string to_lossy_utf8(std::string bytes);

// The UTF-8 sequence at `s`: its length and valid=true when well formed; otherwise valid=false
// and the length of the broken start (at least 1), which is replaced as one unit.
std::size_t utf8_sequence(const unsigned char* s, std::size_t available, bool& valid);

}  // namespace corv::json
