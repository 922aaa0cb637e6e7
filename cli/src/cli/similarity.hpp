#pragma once
// Which known name a mistyped word most resembles, for the parser's "a similar ... exists" tips.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corv::cli {

// Jaro similarity of two texts, on code points: 1 for equal texts, 0 for nothing in common.
double jaro(std::string_view a, std::string_view b);

// The candidate most similar to `word` when its similarity is above 0.7; of equally similar
// candidates the later one.
std::optional<std::string> most_similar(std::string_view word,
                                        const std::vector<std::string>& candidates);

}  // namespace corv::cli
