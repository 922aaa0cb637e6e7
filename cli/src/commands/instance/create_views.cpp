/*
 * Builds the `instance create` texts that need no service call: labels for the SSH key picker, a
 * bid name from a timestamp, and the dry-run report. The report adds a colored warning only when
 * spot_price_above can read the spot price as a number larger than the maximum.
 */
#include "commands/instance/create_views.hpp"

#include <fmt/format.h>

#include <charconv>
#include <ctime>

#include "output/row_table.hpp"
#include "text/text.hpp"
#include "text/text_forms.hpp"

namespace corv {

namespace {

// The first run of non-whitespace characters (Unicode White_Space), or none.
std::optional<std::string_view> first_word(std::string_view text) {
  // `start` marks the first non-whitespace character; decode_utf8 moves `pos` past one whole
  // character, so multibyte spaces are recognized. For "  ssh-ed25519 AAAA" the result is
  // "ssh-ed25519"; for an all-whitespace or empty key it is nullopt.
  std::size_t start = std::string_view::npos;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t at = pos;
    const bool space = is_unicode_whitespace(decode_utf8(text, pos));
    if (!space && start == std::string_view::npos) start = at;
    if (space && start != std::string_view::npos) return text.substr(start, at - start);
  }
  if (start == std::string_view::npos) return std::nullopt;
  return text.substr(start);
}

}  // namespace

PickerItems format_ssh_key_choices(const std::vector<models::NewSshKeyModel>& keys) {
  return map_records(keys, [](const models::NewSshKeyModel& key) {
    return fmt::format("{} ({})", escaped(key.name),
                       escaped(first_word(key.public_key).value_or("unknown")));
  });
}

// gmtime_r converts to UTC without shared static state; the 32-byte buffer holds the 20-character
// name and its terminator.
std::string generated_bid_name(Instant now) {
  const std::time_t seconds = static_cast<std::time_t>(now.seconds);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[32];
  std::strftime(text, sizeof text, "corv-%Y%m%d-%H%M%S", &utc);
  return text;
}

// A leading '+' is stripped because from_chars does not accept it, and the whole text must parse:
// "0.85" against a maximum of 0.80 gives true, while "$0.85" or "" give false.
bool spot_price_above(std::string_view spot_price, double max_price) {
  std::string_view digits = spot_price;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  double value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size() || digits.empty()) {
    return false;
  }
  return value > max_price;
}

std::string dry_run_text(const DryRunReport& r) {
  std::string text = fmt::format(
      "\nDry run - would create bid:\n"
      "  Name:           {}\n"
      "  Project:        {} ({})\n"
      "  Instance Type:  {} ({})\n"
      "  Region:         {}\n"
      "  Max Price:      ${:.2f}/hr\n"
      "  Num Instances:  {}\n",
      escaped(r.name), escaped(r.project_name), escaped(r.project_qid), escaped(r.type_name),
      escaped(r.type_qid), escaped(r.region), r.max_price, r.num_instances);
  if (r.cluster_qid) text += fmt::format("  K8s Cluster:    {}\n", escaped(*r.cluster_qid));
  text += fmt::format(
      "\nSpot Market:\n"
      "  Capacity:   {} instances\n"
      "  Spot Price: {}/hr\n",
      r.capacity, escaped(r.spot_price));
  if (r.win_price) text += fmt::format("  Win Price:  {}/hr\n", escaped(*r.win_price));
  // An unreadable spot price never triggers the warning.
  if (spot_price_above(r.spot_price, r.max_price)) {
    text +=
        fmt::format("\n\x1b[33mWarning: Max price ${:.2f}/hr is below spot price {}/hr\x1b[0m\n",
                    r.max_price, escaped(r.spot_price));
  }
  text += "\nConfiguration valid. No bid created (dry run).\n";
  return text;
}

}  // namespace corv
