#pragma once
// The billing check's answer and the service's description of a rejected request.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "json/enum_table.hpp"
#include "json/record.hpp"
#include "result.hpp"

namespace corv::json {
class Reader;
}

namespace corv::models {

enum class BillingCheckCode {
  Ok,
  CustomerNotFound,
  BillingAddressMissing,
  PaymentMethodMissing,
  PaymentMethodPending,
  PaymentMethodFailed,
  CardRequired,
};

template <>
struct EnumTable<BillingCheckCode> {
  static constexpr std::string_view name = "BillingCheckCode";
  static constexpr std::array<EnumEntry<BillingCheckCode>, 7> entries{{
      {BillingCheckCode::Ok, "ok", "Ok"},
      {BillingCheckCode::CustomerNotFound, "customer_not_found", "CustomerNotFound"},
      {BillingCheckCode::BillingAddressMissing, "billing_address_missing", "BillingAddressMissing"},
      {BillingCheckCode::PaymentMethodMissing, "payment_method_missing", "PaymentMethodMissing"},
      {BillingCheckCode::PaymentMethodPending, "payment_method_pending", "PaymentMethodPending"},
      {BillingCheckCode::PaymentMethodFailed, "payment_method_failed", "PaymentMethodFailed"},
      {BillingCheckCode::CardRequired, "card_required", "CardRequired"},
  }};
};

struct BillingCheckResponse {
  BillingCheckCode code = BillingCheckCode::Ok;
  std::optional<std::string> message;

  bool operator==(const BillingCheckResponse&) const = default;
};

constexpr auto describe(json::Tag<BillingCheckResponse>) {
  return json::record("BillingCheckResponse", json::field("code", &BillingCheckResponse::code),
                      json::field("message", &BillingCheckResponse::message));
}

// The billing check's body, read as JSON whatever its content type. The failure is the reader's
// display text.
Result<BillingCheckResponse, std::string> decode_billing_check(std::string_view body);

// One step of a validation error's location: a name (`String`) or a position (`Integer`).
struct LocationInner {
  std::variant<std::string, std::int32_t> value;

  bool is_string() const { return value.index() == 0; }
  bool operator==(const LocationInner&) const = default;
};

// Untagged: the first alternative that accepts the whole value.
bool read_json(json::Reader& reader, LocationInner& out);
// String("…") or Integer(n)
void append_debug(std::string& out, const LocationInner& step);

struct ValidationError {
  std::vector<LocationInner> loc;
  std::string msg;
  std::string type;

  bool operator==(const ValidationError&) const = default;
};

constexpr auto describe(json::Tag<ValidationError>) {
  return json::record("ValidationError", json::field("loc", &ValidationError::loc),
                      json::field("msg", &ValidationError::msg),
                      json::field("type", &ValidationError::type));
}

struct HttpValidationError {
  std::optional<std::vector<ValidationError>> detail;

  bool operator==(const HttpValidationError&) const = default;
};

constexpr auto describe(json::Tag<HttpValidationError>) {
  return json::record("HttpValidationError", json::field("detail", &HttpValidationError::detail));
}

}  // namespace corv::models
