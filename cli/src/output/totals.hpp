#pragma once
// The lines printed under a list table (the leading newline leaves one empty line).

#include <cstddef>
#include <string>

namespace corv {

std::string bid_total_line(std::size_t count);            // instance list
std::string instance_type_total_line(std::size_t count);  // instance list-types
std::string cluster_total_line(std::size_t count);        // k8s list

}  // namespace corv
