#pragma once
// The readers of typed option values. Their error texts are the reasons the parser shows after
// "invalid value '...' for '...': ".

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command.hpp"
#include "result.hpp"

namespace corv::cli {

// A decimal 32-bit integer: optional sign, digits only.
Result<std::int32_t, std::string> parse_int32(std::string_view word);

// `--max-price-per-hour`: a finite decimal floating-point number, one leading "$" allowed.
Result<double, std::string> parse_price(std::string_view word);

// The same, as value readers of the command model.
Result<Value, std::string> read_int32(std::string_view word);
Result<Value, std::string> read_price(std::string_view word);

// The command-line names of StatusFilter, in its order.
std::vector<std::string> status_filter_names();

}  // namespace corv::cli
