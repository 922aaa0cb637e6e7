/*
 * Finds which of the project's registered SSH keys has a matching public key file on this machine.
 * candidate_paths lists fixed private-key paths under HOME's .ssh folder, then client keys under
 * .sky/clients sorted among themselves. find_local_ssh_key reads the ".pub" file beside each
 * candidate, normalizes it and compares it with the normalized registered keys. The first
 * candidate in that order wins, and the earliest registered key wins among equal ones.
 */
#include "api/local_keys.hpp"

#include <sys/stat.h>

#include <system_error>

#include "output/sort_orders.hpp"
#include "util/env.hpp"
#include "util/files.hpp"
#include "text/text.hpp"

namespace corv {
namespace {

namespace fs = std::filesystem;

// A public key is one line; anything this large is not one.
constexpr size_t kMaxPublicKeyBytes = 64 * 1024;

bool exists_following_links(const fs::path& path) {
  struct stat info;
  // stat follows links, so a link to an existing file counts and a dangling link does not; any
  // stat error drops the path.
  return ::stat(path.c_str(), &info) == 0;
}

std::vector<fs::path> candidate_paths(const fs::path& home) {
  std::vector<fs::path> candidates;
  // Only the private key's existence is checked here, in this fixed order; its ".pub" file is read
  // later.
  for (const char* name : {"id_ed25519", "id_rsa", "id_ecdsa", "id_dsa"}) {
    fs::path path = home / ".ssh" / name;
    if (exists_following_links(path)) candidates.push_back(std::move(path));
  }
  std::vector<fs::path> clients;
  std::error_code ec;
  fs::directory_iterator it(home / ".sky" / "clients", ec);
  // An absent or unreadable clients folder sets ec, so the loop adds nothing; an error while
  // advancing also ends it.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code type_error;
    // The entry's own type: a link to a directory is not a client folder.
    const fs::file_status own = it->symlink_status(type_error);
    if (type_error || !fs::is_directory(own)) continue;
    fs::path key = it->path() / "ssh" / "sky-key";
    if (exists_following_links(key)) clients.push_back(std::move(key));
  }
  // Only the client keys are sorted; the fixed .ssh names stay ahead of them.
  sort_key_paths(clients);
  candidates.insert(candidates.end(), clients.begin(), clients.end());
  return candidates;
}

}  // namespace

// Splits on Unicode whitespace. "ssh-ed25519 AAAA me@host\n" yields "ssh-ed25519 AAAA", dropping
// the comment. " AAAA " yields "AAAA", and an empty or all-whitespace text yields "".
std::string normalize_public_key(std::string_view text) {
  std::vector<std::string_view> words;
  size_t first_kept = std::string_view::npos;
  size_t end_kept = 0;
  size_t word_start = std::string_view::npos;
  for (size_t pos = 0; pos < text.size();) {
    const size_t start = pos;
    const char32_t c = decode_utf8(text, pos);
    if (is_unicode_whitespace(c)) {
      if (word_start != std::string_view::npos) {
        words.push_back(text.substr(word_start, start - word_start));
        word_start = std::string_view::npos;
      }
      continue;
    }
    if (word_start == std::string_view::npos) word_start = start;
    if (first_kept == std::string_view::npos) first_kept = start;
    end_kept = pos;
  }
  if (word_start != std::string_view::npos) words.push_back(text.substr(word_start));
  if (words.size() >= 2) return std::string(words[0]) + " " + std::string(words[1]);
  if (first_kept == std::string_view::npos) return "";
  return std::string(text.substr(first_kept, end_kept - first_kept));
}

std::optional<LocalKeyMatch> find_local_ssh_key(const std::vector<models::NewSshKeyModel>& keys) {
  const std::optional<std::string> home = env_var("HOME");
  // Without HOME the result is no match rather than an error.
  if (!home) return std::nullopt;
  std::vector<std::string> platform;
  platform.reserve(keys.size());
  // Registered keys are normalized the same way, so differing comments or spacing do not block a
  // match.
  for (const auto& key : keys) platform.push_back(normalize_public_key(key.public_key));

  for (const fs::path& candidate : candidate_paths(*home)) {
    // The ".pub" name is the path's text with the suffix, whatever extension it already has.
    auto text = files::read_file(candidate.string() + ".pub", kMaxPublicKeyBytes);
    // A .pub file that cannot be read (the read is capped at kMaxPublicKeyBytes) or that is not
    // valid UTF-8 skips only that candidate.
    if (!text || !is_valid_utf8(*text)) continue;
    const std::string local = normalize_public_key(*text);
    for (size_t i = 0; i < platform.size(); ++i) {
      if (platform[i] == local) return LocalKeyMatch{&keys[i], candidate};
    }
  }
  return std::nullopt;
}

}  // namespace corv
