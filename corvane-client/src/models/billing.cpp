/*
 * Decodes the billing check body, and reads and prints the untagged location step of a validation
 * error. A step is first read as a free JSON value. It is kept as text if it is a string, or as an
 * int32 if it is an integer that fits.
 */
#include "models/billing.hpp"

#include <fmt/format.h>

#include <charconv>

#include "json/decode.hpp"
#include "json/escape.hpp"
#include "json/reader.hpp"
#include "json/value.hpp"

namespace corv::models {

Result<BillingCheckResponse, std::string> decode_billing_check(std::string_view body) {
  auto decoded = json::decode<BillingCheckResponse>(body);
  // The decoder's error is flattened to its display text.
  if (!decoded) return Err{json::display_text(decoded.error())};
  return std::move(decoded).value();
}

bool read_json(json::Reader& reader, LocationInner& out) {
  json::Value value;
  if (!json::read_value(reader, value)) return false;
  if (const std::string* text = value.as_string()) {
    out.value = *text;
    return true;
  }
  if (const json::Number* number = value.as_number(); number && number->is_integer) {
    std::int32_t position = 0;
    const std::string& digits = number->digits;
    const auto result = std::from_chars(digits.data(), digits.data() + digits.size(), position);
    // Every digit must be consumed and the value must fit in int32, so 3000000000 fails, and so
    // does 1.5, since it is not an integer.
    if (result.ec == std::errc{} && result.ptr == digits.data() + digits.size()) {
      out.value = position;
      return true;
    }
  }
  return reader.fail_here("data did not match any variant of untagged enum LocationInner");
}

void append_debug(std::string& out, const LocationInner& step) {
  if (const auto* text = std::get_if<std::string>(&step.value)) {
    out += "String(";
    json::append_debug_quoted(out, *text);
    out += ')';
  } else {
    // std::get is reached only when the step is not a string, so the int32 alternative is present.
    fmt::format_to(std::back_inserter(out), "Integer({})", std::get<std::int32_t>(step.value));
  }
}

}  // namespace corv::models
