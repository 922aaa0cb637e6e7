/*
 * Turns bid and cluster statuses into their plain words wrapped in an ANSI colour code and a
 * reset, picking the colour per status.
 */
#include "output/status_words.hpp"

namespace corv {
namespace {

// Concatenated rather than formatted: a listing colours one status per row.
std::string colored(std::string_view color, std::string_view word) {
  std::string text;
  // The 4 extra bytes are for the reset sequence appended after the word.
  text.reserve(color.size() + word.size() + 4);
  text += color;
  text += word;
  text += "\x1b[0m";
  return text;
}

}  // namespace

std::string colored_bid_status(models::BidStatus status) {
  const std::string_view word = status_word(status);
  // Green for Allocated, yellow shared by Open and Preempting, red for Terminated, magenta for
  // Paused.
  switch (status) {
    case models::BidStatus::Allocated:
      return colored("\x1b[32m", word);
    case models::BidStatus::Open:
    case models::BidStatus::Preempting:
      return colored("\x1b[33m", word);
    case models::BidStatus::Terminated:
      return colored("\x1b[31m", word);
    case models::BidStatus::Paused:
      return colored("\x1b[35m", word);
  }
  // A value outside the listed cases gets its word with no colour and no reset.
  return std::string(word);
}

std::string colored_cluster_status(models::ClusterStatus status) {
  const std::string_view word = status_word(status);
  switch (status) {
    case models::ClusterStatus::Available:
      return colored("\x1b[32m", word);
    case models::ClusterStatus::Pending:
      return colored("\x1b[33m", word);
    case models::ClusterStatus::Terminated:
      return colored("\x1b[31m", word);
  }
  return std::string(word);
}

}  // namespace corv
