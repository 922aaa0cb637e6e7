#pragma once
// The texts of `instance create` that do not depend on the service: the key picker's items, the
// generated bid name and the dry-run report.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/account.hpp"
#include "output/picker_items.hpp"
#include "util/time.hpp"

namespace corv {

// "{name} ({key type})", the type being the public key's first word, or "unknown".
PickerItems format_ssh_key_choices(const std::vector<models::NewSshKeyModel>& keys);

// "corv-YYYYMMDD-HHMMSS" in UTC, whole seconds.
std::string generated_bid_name(Instant now);

// Whether the spot price, when it reads as a plain number, lies above the maximum.
bool spot_price_above(std::string_view spot_price, double max_price);

struct DryRunReport {
  std::string name;
  std::string project_name;
  std::string project_qid;
  std::string type_name;
  std::string type_qid;
  std::string region;
  double max_price = 0;
  std::int32_t num_instances = 1;
  std::optional<std::string> cluster_qid;
  std::int32_t capacity = 0;
  std::string spot_price;
  std::optional<std::string> win_price;
};

std::string dry_run_text(const DryRunReport& report);

}  // namespace corv
