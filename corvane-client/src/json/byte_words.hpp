#pragma once
// Text scanned eight bytes at a time. Bodies and documents are megabytes of plain ASCII: a word
// is tested as a whole, and only the word that holds a byte of interest is read byte by byte.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace corv::json::words {

inline constexpr std::uint64_t kOnes = 0x0101010101010101u;
inline constexpr std::uint64_t kHigh = 0x8080808080808080u;

inline std::uint64_t load(const void* bytes) {
  std::uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
  // The first byte in the low bits everywhere, so that a flag's position is the byte's offset.
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
  return word;
}

// The offset of the first byte whose high bit is set in `flags` (nonzero).
inline std::size_t first_flagged(std::uint64_t flags) {
  return static_cast<std::size_t>(std::countr_zero(flags)) / 8;
}

// Whether the `n` bytes at `a` and `b` are the same, in a few loads for short texts such as
// keys: the last load of a size overlaps the one before it instead of reading past the end.
inline bool same_bytes(const char* a, const char* b, std::size_t n) {
  if (n >= 8) {
    for (std::size_t i = 0; i + 8 < n; i += 8) {
      if (load(a + i) != load(b + i)) return false;
    }
    return load(a + n - 8) == load(b + n - 8);
  }
  if (n >= 4) {
    std::uint32_t x[2], y[2];
    std::memcpy(&x[0], a, 4);
    std::memcpy(&x[1], a + n - 4, 4);
    std::memcpy(&y[0], b, 4);
    std::memcpy(&y[1], b + n - 4, 4);
    return x[0] == y[0] && x[1] == y[1];
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

inline bool same_text(std::string_view a, std::string_view b) {
  return a.size() == b.size() && same_bytes(a.data(), b.data(), a.size());
}

// Nonzero (in the high bits) when some byte is zero.
inline std::uint64_t zero_bytes(std::uint64_t word) { return (word - kOnes) & ~word & kHigh; }

// Nonzero when some byte is below 0x20, `"` or `\`: the bytes a JSON string cannot hold as they
// are. Exact whatever the other bytes are (a borrow only ever runs past a byte that matched), so
// the first flag is the first such byte.
inline std::uint64_t json_special_bytes(std::uint64_t word) {
  return (((word - kOnes * 0x20) & ~word) & kHigh) | zero_bytes(word ^ (kOnes * '"')) |
         zero_bytes(word ^ (kOnes * '\\'));
}

// Nonzero when some byte is not plain string text: above 0x7f, below 0x20, `"` or `\`.
inline std::uint64_t non_plain_bytes(std::uint64_t word) {
  return (word & kHigh) | json_special_bytes(word);
}

}  // namespace corv::json::words
