#include "json/utf8.hpp"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "json/byte_words.hpp"

namespace corv::json {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The first byte at or after `i` that is not ASCII, else `size`. Bodies are megabytes of ASCII:
// a block of 64 bytes is tested as one, and only the block that holds a high byte is looked into.
std::size_t skip_ascii(const unsigned char* s, std::size_t i, std::size_t size) {
#ifdef __SSE2__
  const auto load = [s](std::size_t at) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + at));
  };
  for (; size - i >= 64; i += 64) {
    const __m128i any =
        _mm_or_si128(_mm_or_si128(load(i), load(i + 16)), _mm_or_si128(load(i + 32), load(i + 48)));
    if (_mm_movemask_epi8(any) != 0) break;
  }
#endif
  for (; size - i >= 8; i += 8) {
    if (words::load(s + i) & words::kHigh) break;
  }
  while (i < size && s[i] < 0x80) ++i;
  return i;
}

}  // namespace

std::size_t utf8_sequence(const unsigned char* s, std::size_t available, bool& valid) {
  const unsigned char b0 = s[0];
  valid = false;
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 < 0x80) {
    valid = true;
    return 1;
  } else if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 1;
  }
  std::size_t k = 1;
  for (; k < need && k < available; ++k) {
    const unsigned char bound_lo = k == 1 ? lo : 0x80;
    const unsigned char bound_hi = k == 1 ? hi : 0xBF;
    if (s[k] < bound_lo || s[k] > bound_hi) return k;
  }
  valid = k == need;
  return k;
}

std::string to_lossy_utf8(std::string bytes) {
  // Valid runs are copied whole, and only once something was replaced.
  std::string out;
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t run = 0;
  for (std::size_t i = 0;;) {
    i = skip_ascii(s, i, bytes.size());
    if (i == bytes.size()) break;
    bool valid = false;
    const std::size_t length = utf8_sequence(s + i, bytes.size() - i, valid);
    if (!valid) {
      if (out.empty()) out.reserve(bytes.size() + 16);
      out.append(bytes, run, i - run);
      out += kReplacement;
      run = i + length;
    }
    i += length;
  }
  if (run == 0) return bytes;
  out.append(bytes, run);
  return out;
}

}  // namespace corv::json
