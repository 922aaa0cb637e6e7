#include "output/wildcard.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "text/text.hpp"

namespace corv {

namespace {

constexpr char32_t kAnyRun = U'*';
constexpr char32_t kAnyOne = U'?';

std::u32string decode(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) out.push_back(decode_utf8(text, pos));
  return out;
}

bool segment_matches_at(std::u32string_view segment, std::u32string_view name, std::size_t at) {
  if (name.size() - at < segment.size()) return false;
  for (std::size_t i = 0; i < segment.size(); ++i) {
    if (segment[i] != kAnyOne && segment[i] != name[at + i]) return false;
  }
  return true;
}

// The end of the leftmost occurrence of `segment` in `name` at or after `from`. Shift-And over
// 64-bit words: one pass over the name whatever the segment holds, "?" included.
std::optional<std::size_t> find_segment(std::u32string_view segment, std::u32string_view name,
                                        std::size_t from) {
  const std::size_t words = (segment.size() + 63) / 64;
  std::vector<std::uint64_t> any_one(words, 0);
  std::unordered_map<char32_t, std::vector<std::uint64_t>> by_char;
  for (std::size_t i = 0; i < segment.size(); ++i) {
    const std::uint64_t bit = std::uint64_t{1} << (i % 64);
    if (segment[i] == kAnyOne) {
      any_one[i / 64] |= bit;
    } else {
      auto [entry, added] = by_char.try_emplace(segment[i], words, 0);
      entry->second[i / 64] |= bit;
    }
  }
  for (auto& [c, mask] : by_char) {
    for (std::size_t w = 0; w < words; ++w) mask[w] |= any_one[w];
  }
  const std::size_t last = segment.size() - 1;
  std::vector<std::uint64_t> state(words, 0);
  for (std::size_t j = from; j < name.size(); ++j) {
    const auto found = by_char.find(name[j]);
    const std::vector<std::uint64_t>& mask = found != by_char.end() ? found->second : any_one;
    std::uint64_t carry = 1;  // a match may start at every position
    for (std::size_t w = 0; w < words; ++w) {
      const std::uint64_t next_carry = state[w] >> 63;
      state[w] = ((state[w] << 1) | carry) & mask[w];
      carry = next_carry;
    }
    if ((state[last / 64] >> (last % 64)) & 1) return j + 1;
  }
  return std::nullopt;
}

}  // namespace

// The pattern is split at its stars. Without a star it must match the whole name. With stars
// the part before the first must match the name's start and the part after the last its end;
// each part in between is matched at its leftmost place after the previous one. Taking the
// leftmost place never loses a match that a later one would give, so this agrees with trying
// every split.
bool matches_wildcard(std::string_view pattern_text, std::string_view name_text) {
  const std::u32string pattern = decode(pattern_text);
  const std::u32string name = decode(name_text);
  const std::u32string_view p(pattern), n(name);

  const std::size_t first_star = p.find(kAnyRun);
  if (first_star == std::u32string_view::npos) {
    return p.size() == n.size() && segment_matches_at(p, n, 0);
  }
  const std::size_t last_star = p.rfind(kAnyRun);
  const std::u32string_view head = p.substr(0, first_star);
  const std::u32string_view tail = p.substr(last_star + 1);
  if (head.size() + tail.size() > n.size()) return false;
  if (!segment_matches_at(head, n, 0) || !segment_matches_at(tail, n, n.size() - tail.size())) {
    return false;
  }
  // The middle parts must fit between the head and the tail.
  const std::u32string_view middle_name = n.substr(0, n.size() - tail.size());
  std::size_t at = head.size();
  std::size_t start = first_star + 1;
  while (start <= last_star) {
    const std::size_t end = p.find(kAnyRun, start);
    const std::u32string_view segment = p.substr(start, end - start);
    start = end + 1;
    if (segment.empty()) continue;
    const std::optional<std::size_t> found = find_segment(segment, middle_name, at);
    if (!found) return false;
    at = *found;
  }
  return true;
}

}  // namespace corv
