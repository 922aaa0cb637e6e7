/*
 * Scores how alike two words are with Jaro similarity over code points, and picks the best
 * candidate above a fixed threshold for the parser's suggestion tips.
 */
#include "cli/similarity.hpp"

#include <algorithm>
#include <cstddef>

#include "cli/text_helpers.hpp"

namespace corv::cli {

double jaro(std::string_view a_text, std::string_view b_text) {
  const std::u32string a = code_points(a_text);
  const std::u32string b = code_points(b_text);
  if (a.empty() && b.empty()) return 1.0;
  if (a.empty() || b.empty()) return 0.0;
  // Characters match only within range positions of each other; for "help" and "hepl" half is 2
  // and range is 1.
  const std::size_t half = std::max(a.size(), b.size()) / 2;
  const std::size_t range = half > 0 ? half - 1 : 0;

  std::vector<bool> a_matched(a.size()), b_matched(b.size());
  std::size_t matches = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const std::size_t lo = i > range ? i - range : 0;
    const std::size_t hi = std::min(b.size(), i + range + 1);
    for (std::size_t j = lo; j < hi; ++j) {
      if (!b_matched[j] && a[i] == b[j]) {
        a_matched[i] = b_matched[j] = true;
        ++matches;
        break;
      }
    }
  }
  if (matches == 0) return 0.0;

  // Matched characters are paired in order: for "help" and "hepl", l meets p and p meets l, giving
  // two half transpositions and t = 1, so the score is (4/4 + 4/4 + 3/4) / 3, about 0.917.
  std::size_t half_transpositions = 0;
  for (std::size_t i = 0, j = 0; i < a.size(); ++i) {
    if (!a_matched[i]) continue;
    while (!b_matched[j]) ++j;
    if (a[i] != b[j]) ++half_transpositions;
    ++j;
  }
  const double m = static_cast<double>(matches);
  const double t = static_cast<double>(half_transpositions / 2);
  return (m / static_cast<double>(a.size()) + m / static_cast<double>(b.size()) + (m - t) / m) /
         3.0;
}

std::optional<std::string> most_similar(std::string_view word,
                                        const std::vector<std::string>& candidates) {
  std::optional<std::string> best;
  // Starting at the threshold means a candidate must beat 0.7 strictly; an empty list or no close
  // candidate yields nullopt.
  double best_score = 0.7;
  for (const std::string& candidate : candidates) {
    const double score = jaro(word, candidate);
    // `>=` once something was found: a later candidate wins a tie.
    if (score > 0.7 && score >= best_score) {
      best_score = score;
      best = candidate;
    }
  }
  return best;
}

}  // namespace corv::cli
