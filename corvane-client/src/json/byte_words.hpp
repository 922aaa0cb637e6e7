#pragma once
// Text scanned eight bytes at a time. Bodies and documents are megabytes of plain ASCII: a word
// is tested as a whole, and only the word that holds a byte of interest is read byte by byte.

#include <cstdint>
#include <cstring>

namespace corv::json::words {

inline constexpr std::uint64_t kOnes = 0x0101010101010101u;
inline constexpr std::uint64_t kHigh = 0x8080808080808080u;

inline std::uint64_t load(const void* bytes) {
  std::uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}

// Nonzero (in the high bits) when some byte is zero.
inline std::uint64_t zero_bytes(std::uint64_t word) { return (word - kOnes) & ~word & kHigh; }

// Nonzero when some byte is below 0x20, `"` or `\`: the bytes a JSON string cannot hold as they
// are. Exact whatever the other bytes are (a borrow only ever runs past a byte that matched).
inline std::uint64_t json_special_bytes(std::uint64_t word) {
  return (((word - kOnes * 0x20) & ~word) & kHigh) | zero_bytes(word ^ (kOnes * '"')) |
         zero_bytes(word ^ (kOnes * '\\'));
}

}  // namespace corv::json::words
