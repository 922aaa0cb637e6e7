/*
 * Maps a typed instance type to one catalog entry and its spot offer in a region.
 * match_instance_types tries three stages in order: an exact QID key, a whole-name match ignoring
 * case, and a GPU short form read by read_gpu_request and tested by matches_gpu_request. The first
 * stage that yields anything wins. resolve_instance_type fetches the type map and the availability
 * together, keeps the matches that have an offer in the region, and turns zero or several
 * survivors into errors naming valid types or regions.
 */
#include "api/instance_types.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <optional>
#include <string_view>
#include <unordered_set>

#include "api/calls.hpp"
#include "output/sort_orders.hpp"
#include "text/text.hpp"
#include "text/text_forms.hpp"

namespace corv {
namespace {

// A signed 32-bit decimal: one optional sign, then ASCII digits only.
std::optional<std::int32_t> parse_count(std::string_view text) {
  // Examples: "+8" is checked as "8" and parsed as 8, and "-3" parses to -3. "+" and "8a" fail the
  // digit check. A long run of digits passes that check, but from_chars reports it out of range,
  // so it fails too.
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    digits.remove_prefix(1);
  }
  if (digits.empty() ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  // from_chars takes a minus but no plus; the digits alone were checked above.
  const std::string_view number = text.front() == '+' ? digits : text;
  std::int32_t value = 0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (error != std::errc() || end != number.data() + number.size()) return std::nullopt;
  return value;
}

// "8xa100" (count first), "a100.8x" (name, dot, count), else one GPU and the whole text.
GpuRequest read_gpu_request(const std::string& lowered) {
  // The count form splits at the first 'x'. For "8xa100", x is 1, "8" parses to 8 and the text is
  // "a100". "xa100" (x at 0) and "8x" (nothing after it) skip this form, and "h100xl" fails to
  // parse "h100" and falls through.
  const std::size_t x = lowered.find('x');
  if (x != std::string::npos && x > 0 && x + 1 < lowered.size()) {
    if (auto count = parse_count(std::string_view(lowered).substr(0, x))) {
      return {*count, lowered.substr(x + 1)};
    }
  }
  // Otherwise the last dot splits the name from a count ending in 'x'. "a100.8x" gives "8x", so
  // the count is 8 and the name is "a100". A bare "x" after the dot is under two characters and is
  // rejected.
  const std::size_t dot = lowered.rfind('.');
  if (dot != std::string::npos) {
    const std::string_view after = std::string_view(lowered).substr(dot + 1);
    if (after.size() >= 2 && after.back() == 'x') {
      if (auto count = parse_count(after.substr(0, after.size() - 1))) {
        return {*count, lowered.substr(0, dot)};
      }
    }
  }
  // With neither form, "a100" means one GPU, so only single-GPU types whose name contains "a100"
  // match.
  return {1, lowered};
}

std::string sorted_names(std::vector<std::string> names) {
  sort_instance_type_names(names);
  return fmt::format("{}", fmt::join(names, ", "));
}

}  // namespace

bool matches_gpu_request(const GpuRequest& request, const InstanceTypeMap::value_type& entry) {
  // The GPU count must be equal, while the request text only has to appear somewhere in the
  // lowered name.
  return entry.second.num_gpus == request.count &&
         to_lower(entry.second.name).find(request.text) != std::string::npos;
}

std::vector<InstanceTypeMatch> match_instance_types_ignoring_case(const std::string& lowered,
                                                                  const InstanceTypeMap& types) {
  std::vector<InstanceTypeMatch> matches;
  for (const auto& entry : types) {
    if (to_lower(entry.second.name) == lowered) matches.push_back(&entry);
  }
  return matches;
}

std::vector<InstanceTypeMatch> match_instance_types(const std::string& requested,
                                                    const InstanceTypeMap& types) {
  // The map key is compared case-sensitively and wins outright, even if names would also match.
  if (auto exact = types.find(requested); exact != types.end()) return {&*exact};
  const std::string lowered = to_lower(requested);
  auto by_name = match_instance_types_ignoring_case(lowered, types);
  // Whole names come before the GPU forms, so a type whose name itself reads like "8xa100" is
  // taken literally.
  if (!by_name.empty()) return by_name;
  const GpuRequest request = read_gpu_request(lowered);
  std::vector<InstanceTypeMatch> matches;
  for (const auto& entry : types) {
    if (matches_gpu_request(request, entry)) matches.push_back(&entry);
  }
  return matches;
}

asio::awaitable<CliResult<ResolvedInstanceType>> resolve_instance_type(const ApiClient& client,
                                                                       std::string instance_type,
                                                                       std::string region) {
  auto data = co_await fetch_instance_type_data(client);
  if (!data) co_return Err{std::move(data).error()};
  const InstanceTypeMap& types = data->types;
  const std::vector<models::AuctionModel>& availability = data->availability;

  const auto matches = match_instance_types(instance_type, types);
  if (matches.empty()) {
    std::vector<std::string> names;
    for (const auto& entry : types) names.push_back(entry.second.name);
    co_return cli_error(fmt::format("Unknown instance type '{}'. Valid types: {}",
                                    escaped(instance_type),
                                    escaped(sorted_names(std::move(names)))));
  }

  struct Candidate {
    InstanceTypeMatch match;
    const models::AuctionModel* offer;
  };
  std::vector<Candidate> candidates;
  // Each match keeps the first availability entry for its QID in the requested region; matches
  // with no offer there drop out.
  for (InstanceTypeMatch match : matches) {
    auto offer = std::find_if(availability.begin(), availability.end(), [&](const auto& a) {
      return a.instance_type == match->first && a.region == region;
    });
    if (offer != availability.end()) candidates.push_back({match, &*offer});
  }
  // Exactly one survivor resolves the type; matches without an offer in the region never make it
  // ambiguous.
  if (candidates.size() == 1) {
    const Candidate& chosen = candidates.front();
    co_return ResolvedInstanceType{chosen.match->first, chosen.match->second, *chosen.offer};
  }
  if (candidates.size() > 1) {
    std::vector<std::string> names;
    for (const Candidate& c : candidates) names.push_back(c.match->second.name);
    co_return cli_error(fmt::format("Ambiguous instance type '{}'. Did you mean: {}?",
                                    escaped(instance_type),
                                    escaped(sorted_names(std::move(names)))));
  }

  // With no survivor, the regions where any matched type has an offer are collected, without
  // repeats. An empty list separates a type offered nowhere from one missing only in this region.
  std::unordered_set<std::string_view> matched;
  for (InstanceTypeMatch match : matches) matched.insert(match->first);
  std::vector<std::string_view> regions;  // first-seen order
  for (const auto& offer : availability) {
    if (matched.count(offer.instance_type) &&
        std::find(regions.begin(), regions.end(), offer.region) == regions.end()) {
      regions.push_back(offer.region);
    }
  }
  if (regions.empty()) {
    co_return cli_error(
        fmt::format("Instance type '{}' is not available in any region", escaped(instance_type)));
  }
  co_return cli_error(fmt::format(
      "Instance type '{}' is not available in region '{}'. Available: {}", escaped(instance_type),
      escaped(region), escaped(fmt::format("{}", fmt::join(regions, ", ")))));
}

}  // namespace corv
