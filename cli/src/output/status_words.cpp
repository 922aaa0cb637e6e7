#include "output/status_words.hpp"

#include <fmt/core.h>

namespace corv {

std::string colored_bid_status(models::BidStatus status) {
  const std::string_view word = status_word(status);
  switch (status) {
    case models::BidStatus::Allocated:
      return fmt::format("\x1b[32m{}\x1b[0m", word);
    case models::BidStatus::Open:
    case models::BidStatus::Preempting:
      return fmt::format("\x1b[33m{}\x1b[0m", word);
    case models::BidStatus::Terminated:
      return fmt::format("\x1b[31m{}\x1b[0m", word);
    case models::BidStatus::Paused:
      return fmt::format("\x1b[35m{}\x1b[0m", word);
  }
  return std::string(word);
}

std::string colored_cluster_status(models::ClusterStatus status) {
  const std::string_view word = status_word(status);
  switch (status) {
    case models::ClusterStatus::Available:
      return fmt::format("\x1b[32m{}\x1b[0m", word);
    case models::ClusterStatus::Pending:
      return fmt::format("\x1b[33m{}\x1b[0m", word);
    case models::ClusterStatus::Terminated:
      return fmt::format("\x1b[31m{}\x1b[0m", word);
  }
  return std::string(word);
}

}  // namespace corv
