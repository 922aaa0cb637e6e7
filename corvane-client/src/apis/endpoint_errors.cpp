#include "apis/endpoint_errors.hpp"

#include "json/debug_form.hpp"
#include "json/decode.hpp"

namespace corv::apis {

std::optional<std::variant<json::Value, models::HttpValidationError>> read_error_body(
    std::string_view body, ErrorAlternatives alternatives) {
  auto value = json::parse_value(body);
  if (!value) return std::nullopt;
  if (alternatives == ErrorAlternatives::Status422AndUnknownValue) {
    // The body was just read whole as one value, so reading the record from the same text is
    // reading it from the kept value: same rules, and its failure only means "not this one".
    if (auto validation = json::decode<models::HttpValidationError>(body)) {
      return std::move(*validation);
    }
  }
  return std::move(*value);
}

void append_entity_debug(std::string& out,
                         const std::variant<json::Value, models::HttpValidationError>& value) {
  if (const auto* validation = std::get_if<models::HttpValidationError>(&value)) {
    out += "Status422(";
    json::append_debug_form(out, *validation);
  } else {
    out += "UnknownValue(";
    json::append_debug(out, std::get<json::Value>(value));
  }
  out += ')';
}

}  // namespace corv::apis
