/*
 * Formats the count line under each list table; a count of 3 gives "\nTotal: 3 bid(s)\n".
 */
#include "output/totals.hpp"

#include <fmt/core.h>

namespace corv {

std::string bid_total_line(std::size_t count) { return fmt::format("\nTotal: {} bid(s)\n", count); }

std::string instance_type_total_line(std::size_t count) {
  return fmt::format("\nTotal: {} entries\n", count);
}

std::string cluster_total_line(std::size_t count) {
  return fmt::format("\nTotal: {} cluster(s)\n", count);
}

}  // namespace corv
