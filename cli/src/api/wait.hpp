#pragma once
// Waiting for a bid's instances and for SSH on one of them, with a spinner line on standard
// output that each poll redraws in place.

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "api/client.hpp"

namespace corv {

// The defaults are the product's; tests shorten them.
struct WaitTiming {
  std::chrono::milliseconds interval{2000};
  std::chrono::milliseconds limit;
};
inline constexpr WaitTiming kInstanceWait{std::chrono::milliseconds(2000),
                                          std::chrono::milliseconds(600'000)};
inline constexpr WaitTiming kSshWait{std::chrono::milliseconds(2000),
                                     std::chrono::milliseconds(120'000)};

// True when the bid was seen Terminated, false when its instances run. Without an expected
// count the bid's `instance_quantity` counts.
asio::awaitable<CliResult<bool>> wait_for_instances(const ApiClient& client,
                                                    std::optional<std::int32_t> expected,
                                                    std::string bid_qid, std::string bid_name,
                                                    WaitTiming timing = kInstanceWait);

asio::awaitable<CliResult<Unit>> wait_for_ssh(std::string destination,
                                              WaitTiming timing = kSshWait);

}  // namespace corv
