#include "commands/instance/bid_views.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <nlohmann/json.hpp>

#include "output/age.hpp"
#include "output/node_output.hpp"
#include "output/status_words.hpp"
#include "output/wildcard.hpp"
#include "text/text_forms.hpp"

namespace corv {

namespace {

using Json = nlohmann::json;

Json text_or_null(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json(nullptr);
}

// A limit price is kept as the text it was given, and cv itself sends "$8.00": the sign it
// already has is the one shown.
std::string_view without_dollar_sign(std::string_view price) {
  if (price.starts_with('$')) price.remove_prefix(1);
  return price;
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

// Writes one record into a buffer sized for it with `record_bound`: it never checks its room.
struct RecordWriter {
  char* end;
  template <std::size_t N>
  void literal(const char (&text)[N]) {
    std::memcpy(end, text, N - 1);
    end += N - 1;
  }
  void literal(std::string_view text) {
    std::memcpy(end, text.data(), text.size());
    end += text.size();
  }
  void quoted(std::string_view text) { end = write_json_string(end, text); }
};

// The bytes of text in a record, its own and its teammate's name.
std::size_t record_text_bytes(const models::BidModel& bid, const std::string* teammate_name) {
  std::size_t texts = bid.created_at.size() + bid.created_by.size() + bid.instance_type.size() +
                      bid.limit_price.size() + bid.name.size() + bid.project.size() +
                      bid.qid.size() + (bid.region ? bid.region->size() : 0) +
                      (teammate_name ? teammate_name->size() : 0);
  for (const std::string& instance : bid.instances) texts += instance.size();
  return texts;
}

// Each text escaped at worst (six bytes a byte, quotes and room past its end), and every literal.
std::size_t record_bound(const models::BidModel& bid, const std::string* teammate_name) {
  return 6 * record_text_bytes(bid, teammate_name) + 24 * bid.instances.size() + 512;
}

// What a record takes when no text needs an escape: its literals and quotes are below 400 bytes.
std::size_t record_plain_size(const models::BidModel& bid, const std::string* teammate_name) {
  return record_text_bytes(bid, teammate_name) + 12 * bid.instances.size() + 400;
}

// `prefix` is the member's whole start: indentation, key and colon, one literal.
template <class Sink, std::size_t N>
void write_text_member(Sink& sink, const char (&prefix)[N], std::string_view text) {
  sink.literal(prefix);
  sink.quoted(text);
  sink.literal(",\n");
}

template <class Sink, std::size_t N>
void write_optional_member(Sink& sink, const char (&prefix)[N], const std::string* text) {
  if (text == nullptr) {
    sink.literal(prefix);
    sink.literal("null,\n");
  } else {
    write_text_member(sink, prefix, *text);
  }
}

template <class Sink, std::size_t N>
void write_count_member(Sink& sink, const char (&prefix)[N], std::int32_t count) {
  sink.literal(prefix);
  char digits[16];
  sink.literal({digits, static_cast<std::size_t>(
                            std::to_chars(digits, digits + sizeof digits, count).ptr - digits)});
  sink.literal(",\n");
}

template <class Sink>
void write_bid_member(Sink& sink, const models::BidModel& bid, const std::string* teammate_name,
                      bool last) {
  sink.literal("    {\n");
  write_text_member(sink, "      \"created_at\": ", bid.created_at);
  write_text_member(sink, "      \"created_by\": ", bid.created_by);
  write_optional_member(sink, "      \"created_by_name\": ", teammate_name);
  write_count_member(sink, "      \"instance_quantity\": ", bid.instance_quantity);
  write_text_member(sink, "      \"instance_type\": ", bid.instance_type);
  if (bid.instances.empty()) {
    sink.literal("      \"instances\": [],\n");
  } else {
    sink.literal("      \"instances\": [\n");
    for (std::size_t k = 0; k < bid.instances.size(); ++k) {
      sink.literal("        ");
      sink.quoted(bid.instances[k]);
      if (k + 1 < bid.instances.size()) {
        sink.literal(",\n");
      } else {
        sink.literal("\n");
      }
    }
    sink.literal("      ],\n");
  }
  write_text_member(sink, "      \"limit_price\": ", bid.limit_price);
  write_text_member(sink, "      \"name\": ", bid.name);
  write_text_member(sink, "      \"project\": ", bid.project);
  write_text_member(sink, "      \"qid\": ", bid.qid);
  write_optional_member(sink, "      \"region\": ", bid.region ? &*bid.region : nullptr);
  sink.literal("      \"status\": \"");
  sink.literal(status_word(bid.status));
  sink.literal("\"\n");
  if (last) {
    sink.literal("    }\n");
  } else {
    sink.literal("    },\n");
  }
}

}  // namespace

// Written directly rather than through a document tree: listings of ten thousand bids are
// common, and the tree cost more than everything else together. The form is print_json's: two
// spaces per level, keys in byte order, a newline at the end. A record is put together in a
// buffer and appended at once: appending each piece to the document cost more than the copies.
std::string bid_list_json(const std::vector<const models::BidModel*>& bids,
                          const NameMap& teammate_names) {
  if (bids.empty()) return "{\n  \"bids\": []\n}\n";
  std::vector<const std::string*> names;
  names.reserve(bids.size());
  std::size_t plain_size = 64;
  for (const models::BidModel* bid : bids) {
    const auto name = teammate_names.find(bid->created_by);
    names.push_back(name != teammate_names.end() ? &name->second : nullptr);
    plain_size += record_plain_size(*bid, names.back());
  }
  // Sized up front: growing a document of megabytes copies it and touches fresh pages.
  std::string out;
  out.reserve(plain_size);
  out += "{\n  \"bids\": [\n";
  std::vector<char> buffer(4096);
  for (std::size_t i = 0; i < bids.size(); ++i) {
    const models::BidModel& bid = *bids[i];
    const std::size_t bound = record_bound(bid, names[i]);
    if (bound > buffer.size()) buffer.resize(bound);
    RecordWriter record{buffer.data()};
    write_bid_member(record, bid, names[i], i + 1 == bids.size());
    out.append(buffer.data(), record.end);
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
      escaped(bid.region.value_or("any")), escaped(without_dollar_sign(bid.limit_price)),
      bid.instances.size(), bid.instance_quantity, escaped(bid.created_at),
      format_age(bid.created_at), escaped(bid.created_by));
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
