#include "apis/engine/trace.hpp"

#include <algorithm>

#include "apis/engine/engine.hpp"
#include "log/log.hpp"

namespace corv::apis::engine {
namespace {

std::string_view without_line_break(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

}  // namespace

std::string redact_url_credentials(std::string_view text) {
  // Quotes and white space bound the words of curl's texts; a proxy may be named with or
  // without a scheme, and its password may hold '/' or '@'.
  auto bounds_word = [](char c) {
    return std::string_view(" \t\r\n'\"`()<>").find(c) != std::string_view::npos;
  };
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    if (bounds_word(text[pos])) {
      out += text[pos++];
      continue;
    }
    size_t end = pos;
    while (end < text.size() && !bounds_word(text[end])) ++end;
    const std::string_view word = text.substr(pos, end - pos);
    pos = end;
    // The user information ends at the last '@' before any query or fragment.
    const size_t at = word.substr(0, word.find_first_of("?#")).rfind('@');
    if (at == std::string_view::npos) {
      out.append(word);
      continue;
    }
    size_t user = word.find("://");
    user = user != std::string_view::npos && user < at ? user + 3 : 0;
    out.append(word.substr(0, user));
    out += "[redacted]";
    out.append(word.substr(at));
  }
  return out;
}

std::vector<std::string> redacted_header_lines(std::string_view block,
                                               const std::vector<std::string>& sensitive_names) {
  std::vector<std::string> lines;
  while (!block.empty()) {
    const auto end = block.find('\n');
    const std::string_view line =
        without_line_break(block.substr(0, end == std::string_view::npos ? block.size() : end + 1));
    block.remove_prefix(end == std::string_view::npos ? block.size() : end + 1);
    if (line.empty()) continue;
    const auto colon = line.find(':');
    const std::string_view name = line.substr(0, colon);
    const bool hidden = colon != std::string_view::npos &&
                        (iequals(name, "authorization") || iequals(name, "proxy-authorization") ||
                         std::any_of(sensitive_names.begin(), sensitive_names.end(),
                                     [&](const std::string& s) { return iequals(name, s); }));
    lines.push_back(hidden ? std::string(name) + ": [redacted]" : std::string(line));
  }
  return lines;
}

int trace_transfer(CURL*, curl_infotype type, char* data, size_t size, void* user) {
  const auto* exchange = static_cast<const Exchange*>(user);
  const std::string_view text(data, size);
  switch (type) {
    case CURLINFO_TEXT:
      log::trace(kTraceTarget, "* {}", redact_url_credentials(without_line_break(text)));
      break;
    case CURLINFO_HEADER_OUT: {
      std::vector<std::string> sensitive;
      for (const HttpHeader& header : exchange->request.headers) {
        if (header.sensitive) sensitive.push_back(header.name);
      }
      for (const std::string& line : redacted_header_lines(text, sensitive)) {
        log::trace(kTraceTarget, "> {}", line);
      }
      break;
    }
    case CURLINFO_HEADER_IN:
      if (!without_line_break(text).empty())
        log::trace(kTraceTarget, "< {}", without_line_break(text));
      break;
    case CURLINFO_DATA_OUT:
      log::trace(kTraceTarget, "> [{} bytes of body]", size);
      break;
    case CURLINFO_DATA_IN:
      log::trace(kTraceTarget, "< [{} bytes of body]", size);
      break;
    default:
      break;
  }
  return 0;
}

}  // namespace corv::apis::engine
