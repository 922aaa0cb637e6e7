#include "commands/instance/bid_views.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <charconv>
#include <nlohmann/json.hpp>

#include "output/age.hpp"
#include "output/node_output.hpp"
#include "output/status_words.hpp"
#include "output/wildcard.hpp"
#include "util/text_forms.hpp"

namespace corv {

namespace {

using Json = nlohmann::json;

Json text_or_null(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json(nullptr);
}

}  // namespace

bool is_active_bid(const models::BidModel& bid) {
  return bid.status != models::BidStatus::Terminated;
}

NameMap build_teammate_names(const std::vector<models::TeammateResponse>& teammates) {
  NameMap names;
  for (const auto& teammate : teammates) {
    if (teammate.user_name) names.insert_or_assign(teammate.qid, *teammate.user_name);
  }
  return names;
}

void retain_active_bids(std::vector<models::BidModel>& bids) {
  std::erase_if(bids, [](const models::BidModel& bid) { return !is_active_bid(bid); });
}

void retain_bids_named_exactly(std::vector<models::BidModel>& bids, std::string_view text) {
  std::erase_if(bids,
                [&](const models::BidModel& bid) { return bid.name != text && bid.qid != text; });
}

std::vector<models::BidModel> select_pattern_bids(const std::vector<models::BidModel>& bids,
                                                  std::string_view pattern) {
  std::vector<models::BidModel> selected;
  std::copy_if(bids.begin(), bids.end(), std::back_inserter(selected),
               [&](const models::BidModel& bid) {
                 return is_active_bid(bid) && matches_wildcard(pattern, bid.name);
               });
  return selected;
}

namespace {

// `prefix` is the member's whole start: indentation, key and colon, one literal.
void append_text_member(std::string& out, std::string_view prefix, std::string_view text) {
  out += prefix;
  append_json_string(out, text);
  out += ",\n";
}

void append_optional_member(std::string& out, std::string_view prefix, const std::string* text) {
  if (text == nullptr) {
    out += prefix;
    out += "null,\n";
  } else {
    append_text_member(out, prefix, *text);
  }
}

void append_count_member(std::string& out, std::string_view prefix, std::int32_t count) {
  out += prefix;
  char digits[16];
  out.append(digits, std::to_chars(digits, digits + sizeof digits, count).ptr);
  out += ",\n";
}

}  // namespace

// Written directly rather than through a document tree: listings of ten thousand bids are
// common, and the tree cost more than everything else together. The form is print_json's: two
// spaces per level, keys in byte order, a newline at the end.
std::string bid_list_json(const std::vector<const models::BidModel*>& bids,
                          const NameMap& teammate_names) {
  if (bids.empty()) return "{\n  \"bids\": []\n}\n";
  std::string out;
  out.reserve(bids.size() * 640);
  out += "{\n  \"bids\": [\n";
  for (std::size_t i = 0; i < bids.size(); ++i) {
    const models::BidModel& bid = *bids[i];
    out += "    {\n";
    append_text_member(out, "      \"created_at\": ", bid.created_at);
    append_text_member(out, "      \"created_by\": ", bid.created_by);
    const auto name = teammate_names.find(bid.created_by);
    append_optional_member(
        out, "      \"created_by_name\": ", name != teammate_names.end() ? &name->second : nullptr);
    append_count_member(out, "      \"instance_quantity\": ", bid.instance_quantity);
    append_text_member(out, "      \"instance_type\": ", bid.instance_type);
    if (bid.instances.empty()) {
      out += "      \"instances\": [],\n";
    } else {
      out += "      \"instances\": [\n";
      for (std::size_t k = 0; k < bid.instances.size(); ++k) {
        out += "        ";
        append_json_string(out, bid.instances[k]);
        out += k + 1 < bid.instances.size() ? ",\n" : "\n";
      }
      out += "      ],\n";
    }
    append_text_member(out, "      \"limit_price\": ", bid.limit_price);
    append_text_member(out, "      \"name\": ", bid.name);
    append_text_member(out, "      \"project\": ", bid.project);
    append_text_member(out, "      \"qid\": ", bid.qid);
    append_optional_member(out, "      \"region\": ", bid.region ? &*bid.region : nullptr);
    out += "      \"status\": \"";
    out += status_word(bid.status);
    out += "\"\n";
    out += i + 1 < bids.size() ? "    },\n" : "    }\n";
  }
  out += "  ]\n}\n";
  return out;
}

std::string bid_info_text(const models::BidModel& bid, const std::vector<ProjectInstance>& nodes) {
  std::string text = fmt::format(
      "\nBid: {}\n{}\n"
      "QID:            {}\n"
      "Project:        {}\n"
      "Status:         {}\n"
      "Instance Type:  {}\n"
      "Region:         {}\n"
      "Max Price:      ${}/hr\n"
      "Instances:      {}/{}\n"
      "Created:        {} ({})\n"
      "Created By:     {}\n",
      escaped(bid.name), std::string(40, '='), escaped(bid.qid), escaped(bid.project),
      colored_bid_status(bid.status), escaped(bid.instance_type),
      escaped(bid.region.value_or("any")), escaped(bid.limit_price), bid.instances.size(),
      bid.instance_quantity, escaped(bid.created_at), format_age(bid.created_at),
      escaped(bid.created_by));
  if (bid.deactivated_at) {
    text += fmt::format("Deactivated:    {}\n", escaped(*bid.deactivated_at));
  }
  if (!nodes.empty()) {
    text += fmt::format("\nInstances:\n{}\n", build_node_table(build_node_rows(nodes)));
  }
  text += "\n";
  return text;
}

namespace {

// The members that the info and the creation documents share.
Json bid_fields(const models::BidModel& bid) {
  return {
      {"qid", bid.qid},
      {"name", bid.name},
      {"project", bid.project},
      {"instance_type", bid.instance_type},
      {"limit_price", bid.limit_price},
      {"created_at", bid.created_at},
      {"region", text_or_null(bid.region)},
      {"status", status_word(bid.status)},
      {"instance_quantity", bid.instance_quantity},
  };
}

}  // namespace

Json bid_info_document(const models::BidModel& bid, const std::vector<ProjectInstance>& nodes) {
  Json fields = bid_fields(bid);
  fields["created_by"] = bid.created_by;
  fields["deactivated_at"] = text_or_null(bid.deactivated_at);
  return {{"bid", std::move(fields)}, {"instances", instance_json_objects(nodes)}};
}

Json created_bid_document(const models::BidModel& bid) { return {{"bid", bid_fields(bid)}}; }

std::string bid_target_line(const models::BidModel& bid) {
  return fmt::format("  - {} ({}, {}, {}/{})\n", escaped(bid.name), escaped(bid.instance_type),
                     status_word(bid.status), bid.instances.size(), bid.instance_quantity);
}

std::string bid_to_delete_text(const models::BidModel& bid) {
  return fmt::format(
      "\nBid to delete:\n"
      "  Name:   {}\n"
      "  QID:    {}\n"
      "  Type:   {}\n"
      "  Status: {}\n"
      "  Instances: {}/{}\n\n",
      escaped(bid.name), escaped(bid.qid), escaped(bid.instance_type), status_word(bid.status),
      bid.instances.size(), bid.instance_quantity);
}

}  // namespace corv
