#pragma once
// Trace lines of the HTTP engine: curl's own connection notes and the headers in both
// directions, with the values of sensitive headers replaced.

#include <string>
#include <string_view>
#include <vector>

#include "apis/engine/curl_library.hpp"

namespace corv::apis::engine {

inline constexpr std::string_view kTraceTarget = "_corv::http";

// The header block as sent, each sensitive header's value (and any authorization header's)
// replaced by "[redacted]", one entry per line without its line break.
std::vector<std::string> redacted_header_lines(std::string_view block,
                                               const std::vector<std::string>& sensitive_names);

// `text` with the user information of every URL in it ("scheme://user:secret@host", also without
// the scheme) replaced by "[redacted]": curl's notes and error texts name the proxy as
// configured, credentials included. Every text from curl passes through here.
std::string redact_url_credentials(std::string_view text);

// CURLOPT_DEBUGFUNCTION; `user` is the transfer's Exchange.
int trace_transfer(CURL* handle, curl_infotype type, char* data, size_t size, void* user);

}  // namespace corv::apis::engine
