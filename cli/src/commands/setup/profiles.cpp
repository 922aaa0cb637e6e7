/*
 * Small helpers for setup: masking a key without splitting a UTF-8 character, dropping a name from
 * a list, finding a project by QID, and deriving from the resolved API URL both the URL a profile
 * stores and the console's address.
 */
#include "commands/setup/profiles.hpp"

#include <fmt/core.h>

#include <algorithm>

#include "config/config.hpp"
#include "config/endpoints.hpp"

namespace corv {

namespace {

// UTF-8 continuation bytes have the form 10xxxxxx.
bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::string mask_key(std::string_view key) {
  if (key.size() <= 8) return "****";
  // The head moves back and the tail moves forward past continuation bytes. For the 10-byte key
  // "abc" + "é" (two bytes) + "defgh", key[4] is a continuation byte, so head becomes 3 and the
  // shown prefix is "abc".
  size_t head = 4;
  while (head > 0 && is_continuation(key[head])) --head;
  size_t tail = key.size() - 4;
  while (tail < key.size() && is_continuation(key[tail])) ++tail;
  return fmt::format("{}...{}", key.substr(0, head), key.substr(tail));
}

std::vector<std::string> remove_profile_name(std::vector<std::string> names,
                                             std::string_view name) {
  std::erase(names, name);
  return names;
}

const models::ProjectModel* find_project(const std::vector<models::ProjectModel>& projects,
                                         std::string_view qid) {
  auto it = std::find_if(projects.begin(), projects.end(),
                         [&](const models::ProjectModel& p) { return p.qid == qid; });
  return it == projects.end() ? nullptr : &*it;
}

std::optional<std::string> stored_api_url() {
  std::string url = resolve_api_url(kDefaultApiUrl);
  // Comparing against the default itself tells a URL that was set from one that fell back to the
  // built-in endpoint.
  if (url == kDefaultApiUrl) return std::nullopt;
  return url;
}

std::string console_address(std::string_view api_url) {
  std::string out;
  for (size_t pos = 0; pos < api_url.size();) {
    // Scans left to right without overlap, replacing a match anywhere in the text, whether in the
    // host or in the path.
    if (api_url.substr(pos, 3) == "api") {
      out += "app";
      pos += 3;
    } else {
      out += api_url[pos++];
    }
  }
  return out;
}

std::string console_url() { return console_address(resolve_api_url(kDefaultApiUrl)); }

}  // namespace corv
