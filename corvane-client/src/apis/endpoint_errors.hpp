#pragma once
// What the service put in the body of an error response, one type per operation. Each is a set
// of untagged alternatives tried in order: `Status422` (an HttpValidationError) for the
// operations with parameters or a body, then `UnknownValue` (any JSON value).

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "json/value.hpp"
#include "models/billing.hpp"

namespace corv::apis {

template <std::size_t N>
struct TypeName {
  constexpr TypeName(const char (&text)[N]) { std::copy_n(text, N, chars); }
  constexpr std::string_view view() const { return {chars, N - 1}; }
  char chars[N];
};

enum class ErrorAlternatives { UnknownValue, Status422AndUnknownValue };

// The error body read as the alternatives allow; none when it is not one JSON value.
std::optional<std::variant<json::Value, models::HttpValidationError>> read_error_body(
    std::string_view body, ErrorAlternatives alternatives);

template <TypeName Name, ErrorAlternatives Alternatives>
struct EndpointError {
  static constexpr std::string_view name = Name.view();
  static constexpr ErrorAlternatives alternatives = Alternatives;

  std::variant<json::Value, models::HttpValidationError> value;

  const models::HttpValidationError* status422() const { return std::get_if<1>(&value); }
  const json::Value* unknown_value() const { return std::get_if<0>(&value); }

  // Failures are dropped: the error response then carries no entity.
  static std::optional<EndpointError> from_body(std::string_view body) {
    auto read = read_error_body(body, Alternatives);
    if (!read) return std::nullopt;
    return EndpointError{std::move(*read)};
  }

  bool operator==(const EndpointError&) const = default;
};

// Status422(HttpValidationError { ... }) or UnknownValue(<value>)
void append_entity_debug(std::string& out,
                         const std::variant<json::Value, models::HttpValidationError>& value);

template <TypeName Name, ErrorAlternatives Alternatives>
void append_debug(std::string& out, const EndpointError<Name, Alternatives>& error) {
  append_entity_debug(out, error.value);
}

using A = ErrorAlternatives;
using GetMeV2MeGetError = EndpointError<"GetMeV2MeGetError", A::UnknownValue>;
using GetMyTeammatesV2MeTeammatesGetError =
    EndpointError<"GetMyTeammatesV2MeTeammatesGetError", A::UnknownValue>;
using GetProjectsV2ProjectsGetError =
    EndpointError<"GetProjectsV2ProjectsGetError", A::UnknownValue>;
using GetSshKeysV2SshKeysGetError =
    EndpointError<"GetSshKeysV2SshKeysGetError", A::Status422AndUnknownValue>;
using GetInstancesV2InstancesGetError =
    EndpointError<"GetInstancesV2InstancesGetError", A::Status422AndUnknownValue>;
using GetInstanceTypesV2InstanceTypesGetError =
    EndpointError<"GetInstanceTypesV2InstanceTypesGetError", A::UnknownValue>;
using GetKubernetesClustersV2KubernetesClustersGetError =
    EndpointError<"GetKubernetesClustersV2KubernetesClustersGetError", A::Status422AndUnknownValue>;
using GetKubernetesClusterV2KubernetesClustersClusterQidGetError =
    EndpointError<"GetKubernetesClusterV2KubernetesClustersClusterQidGetError",
                  A::Status422AndUnknownValue>;
using GetBidsV2SpotBidsGetError =
    EndpointError<"GetBidsV2SpotBidsGetError", A::Status422AndUnknownValue>;
using GetBidV2SpotBidsBidQidGetError =
    EndpointError<"GetBidV2SpotBidsBidQidGetError", A::Status422AndUnknownValue>;
using CreateBidV2SpotBidsPostError =
    EndpointError<"CreateBidV2SpotBidsPostError", A::Status422AndUnknownValue>;
using CancelBidV2SpotBidsBidQidDeleteError =
    EndpointError<"CancelBidV2SpotBidsBidQidDeleteError", A::Status422AndUnknownValue>;
using GetAuctionsV2SpotAvailabilityGetError =
    EndpointError<"GetAuctionsV2SpotAvailabilityGetError", A::UnknownValue>;

}  // namespace corv::apis
