#pragma once
// The service's built-in addresses.

#include <string_view>

namespace corv {

// The API endpoint used when neither the environment nor the profile names one.
inline constexpr std::string_view kBuiltinApiUrl = "https://api.corvane.io";
// The web console, where users create API keys and manage billing.
inline constexpr std::string_view kConsoleUrl = "https://app.corvane.io";

}  // namespace corv
