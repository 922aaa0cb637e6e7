#pragma once
// The instance picker of `ssh` without a bid: every project's instances, the terminated and
// failed ones left out, newest first; only running ones can be taken, and old ones that are not
// running wait behind a toggle row.

#include <asio/awaitable.hpp>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "api/client.hpp"
#include "models/instance.hpp"
#include "output/instance_choice.hpp"
#include "output/listed_records.hpp"
#include "util/time.hpp"

namespace corv {

// None for a terminated or failed instance, whose status is then added to `filtered` (once).
std::optional<InstanceChoice> to_instance_choice(ProjectInstance instance,
                                                 std::vector<models::InstanceStatus>& filtered);

// Entries that are not available and were created strictly before `cutoff`; a `created_at` that
// does not read as a timestamp is never old.
std::vector<std::size_t> find_old_entries(const std::vector<InstanceChoice>& entries,
                                          Instant cutoff);

std::vector<std::size_t> visible_entry_indices(const std::vector<InstanceChoice>& entries,
                                               const std::vector<std::size_t>& old, bool show_old);

// One row per visible entry; rows of entries that are not available are red.
std::vector<std::string> format_instance_choices(const std::vector<std::size_t>& visible,
                                                 const std::vector<InstanceChoice>& entries,
                                                 const InstanceTypeMap& types);

asio::awaitable<CliResult<models::InstanceModel>> pick_instance(const ApiClient& client);

}  // namespace corv
