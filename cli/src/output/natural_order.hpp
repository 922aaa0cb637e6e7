#pragma once
// Natural-order comparison of names: digit runs compare by value, whitespace outside a run is
// ignored, everything else compares by code point.

#include <compare>
#include <string_view>

namespace corv {

// Left against right. Equal does not mean identical: texts that differ only in whitespace
// outside digit runs compare equal. Reads each text once, allocates nothing and never turns a
// digit run into a number, so runs of any length compare correctly.
std::weak_ordering compare_natural(std::string_view left, std::string_view right);

}  // namespace corv
