#pragma once
// The service's public addresses: the API endpoint used when nothing configures another one,
// and the web console.

#include <string_view>

namespace corv {

inline constexpr std::string_view kDefaultApiUrl = "https://api.corvane.io";
inline constexpr std::string_view kConsoleUrl = "https://app.corvane.io";

}  // namespace corv
