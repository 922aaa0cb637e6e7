#pragma once
// The newest-first order of listed records, on keys of 16 bytes. Listings run to 100k records
// whose `created_at` texts mostly share a shape ("2026-03-14T05:26:00+00:00"): only the bytes
// where the texts differ can decide, so those go into the key and most texts are never read
// while sorting.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace corv {

// Where `created_at` texts differ, among the bytes that every text has.
class CreatedLayout {
 public:
  static constexpr std::size_t kPacked = 11;  // 7 bytes beside the rank, 4 beside the position

  template <class Text>
  CreatedLayout(std::size_t count, const Text& text);

  // The packed bytes of `created`, inverted so that a newer text gives a smaller number.
  void pack(const std::string& created, unsigned char (&bytes)[kPacked]) const;
  // True when equal packed bytes mean equal texts.
  bool exact() const { return exact_; }

 private:
  static constexpr std::size_t kScanned = 32;
  unsigned char positions_[kPacked] = {};
  std::size_t packed_ = 0;
  bool exact_ = true;
};

template <class Text>
CreatedLayout::CreatedLayout(std::size_t count, const Text& text) {
  if (count == 0) return;
  const std::string& first = text(0);
  std::size_t shortest = first.size();
  std::size_t longest = first.size();
  for (std::size_t i = 1; i < count; ++i) {
    shortest = std::min(shortest, text(i).size());
    longest = std::max(longest, text(i).size());
  }
  const std::size_t scanned = std::min(shortest, kScanned);
  // Eight bytes at a time: the differing bits of every text against the first, or-ed.
  std::uint64_t words[kScanned / 8] = {};
  const std::size_t whole = scanned / 8;
  unsigned char differs[kScanned] = {};
  for (std::size_t i = 1; i < count; ++i) {
    const std::string& other = text(i);
    for (std::size_t w = 0; w < whole; ++w) {
      std::uint64_t a, b;
      std::memcpy(&a, first.data() + 8 * w, 8);
      std::memcpy(&b, other.data() + 8 * w, 8);
      words[w] |= a ^ b;
    }
    for (std::size_t p = 8 * whole; p < scanned; ++p) differs[p] |= other[p] ^ first[p];
  }
  std::memcpy(differs, words, 8 * whole);
  std::size_t varying = 0;
  for (std::size_t p = 0; p < scanned; ++p) {
    if (differs[p] == 0) continue;
    if (varying < kPacked) positions_[varying] = static_cast<unsigned char>(p);
    ++varying;
  }
  packed_ = std::min(varying, kPacked);
  // Past the scanned bytes, past the packed ones or in the lengths, texts may still differ.
  exact_ = varying <= kPacked && shortest == longest && longest <= kScanned;
}

inline void CreatedLayout::pack(const std::string& created, unsigned char (&bytes)[kPacked]) const {
  for (std::size_t k = 0; k < kPacked; ++k) {
    bytes[k] = k < packed_ ? static_cast<unsigned char>(~created[positions_[k]]) : 0xFF;
  }
}

// Positions of `count` records by `rank(i)` ascending, then `text(i)` (created_at) descending as
// bytes, then position. The ranks are below 256.
template <class Text, class Rank>
std::vector<std::uint32_t> newest_positions(std::size_t count, const Text& text, const Rank& rank) {
  // Unsigned order of (high, low) is the whole order: rank, the packed bytes inverted, position.
  struct Key {
    std::uint64_t high;
    std::uint64_t low;
  };
  const CreatedLayout layout(count, text);
  std::vector<Key> keys(count);
  for (std::size_t i = 0; i < count; ++i) {
    unsigned char bytes[CreatedLayout::kPacked];
    layout.pack(text(i), bytes);
    std::uint64_t high = static_cast<std::uint64_t>(rank(i));
    for (std::size_t k = 0; k < 7; ++k) high = (high << 8) | bytes[k];
    std::uint64_t low = 0;
    for (std::size_t k = 7; k < CreatedLayout::kPacked; ++k) low = (low << 8) | bytes[k];
    keys[i] = Key{high, (low << 32) | static_cast<std::uint32_t>(i)};
  }
  const auto position = [](const Key& key) { return static_cast<std::uint32_t>(key.low); };
  if (layout.exact()) {
    // As one 128-bit number: compared without a branch.
    const auto number = [](const Key& key) {
      return static_cast<unsigned __int128>(key.high) << 64 | key.low;
    };
    std::sort(keys.begin(), keys.end(),
              [&](const Key& a, const Key& b) { return number(a) < number(b); });
  } else {
    std::sort(keys.begin(), keys.end(), [&](const Key& a, const Key& b) {
      if (a.high != b.high) return a.high < b.high;
      if ((a.low >> 32) == (b.low >> 32)) {
        const int created = text(position(a)).compare(text(position(b)));
        if (created != 0) return created > 0;
      }
      return a.low < b.low;
    });
  }
  std::vector<std::uint32_t> order(count);
  for (std::size_t i = 0; i < count; ++i) order[i] = position(keys[i]);
  return order;
}

}  // namespace corv
