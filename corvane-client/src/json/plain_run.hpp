#pragma once
// Runs of plain string bytes, a block at a time: every byte from 0x20 to 0x7f but `"` and `\`.
// Small enough to inline where a short string or key is read; the reader's full scan uses the
// same blocks before its tail.

#include <bit>
#include <cstddef>
#include <cstdint>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "json/byte_words.hpp"

namespace corv::json::plain {

#ifdef __SSE2__
// Sixteen at a time where every x86-64 has it: as signed bytes, those above 0x7f are below 0x20.
inline constexpr std::size_t kBlock = 16;

// Nonzero when some byte of the block at `s` is not plain.
inline std::uint32_t stops(const unsigned char* s) {
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
  const __m128i found = _mm_or_si128(_mm_cmplt_epi8(bytes, _mm_set1_epi8(0x20)),
                                     _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('"')),
                                                  _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\'))));
  return static_cast<std::uint32_t>(_mm_movemask_epi8(found));
}

// The offset in its block of the first byte flagged in `found` (nonzero).
inline std::size_t first_stop(std::uint32_t found) {
  return static_cast<std::size_t>(std::countr_zero(found));
}
#else
inline constexpr std::size_t kBlock = 8;

inline std::uint64_t stops(const unsigned char* s) {
  return words::non_plain_bytes(words::load(s));
}

inline std::size_t first_stop(std::uint64_t found) { return words::first_flagged(found); }
#endif

// From `i`, the first byte that is not plain, or the start of the last part shorter than a block
// when every whole block up to it is plain. `n` is the size of the text at `s`.
inline std::size_t blocks_end(const unsigned char* s, std::size_t i, std::size_t n) {
  for (; n - i >= kBlock; i += kBlock) {
    if (const auto found = stops(s + i)) return i + first_stop(found);
  }
  return i;
}

}  // namespace corv::json::plain
