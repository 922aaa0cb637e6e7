/*
 * Decodes a bids page with simdjson's on-demand API into `models::GetBidsResponse`.
 * `decode_bids_simdjson` walks the top object and hands each element of `data` to `read_bid`.
 * `read_bid` fills one record through small helpers for strings, nullable strings, string arrays,
 * the status word and the launch specification. Keys not listed are skipped, and missing keys
 * leave the struct's defaults. Type errors surface as simdjson exceptions from the conversions; an
 * unknown status word throws `std::runtime_error`.
 */
#pragma once
// The same page of bids read with simdjson's on-demand API into the same structs, for the decode
// comparison in json_bench. Bench only: the build finds simdjson when it is installed.

#include <simdjson.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/bid.hpp"

namespace corv::bench {

namespace ondemand = simdjson::ondemand;

// Copies the text out, because the view points into the parser's buffer, which the next `iterate`
// on the same parser reuses.
inline std::string text_of(ondemand::value value) {
  return std::string(std::string_view(value.get_string()));
}

// Null becomes `nullopt`. Any other non-string value fails in `get_string`.
inline std::optional<std::string> optional_text_of(ondemand::value value) {
  if (value.is_null()) return std::nullopt;
  return text_of(value);
}

inline std::vector<std::string> texts_of(ondemand::value value) {
  std::vector<std::string> texts;
  for (ondemand::value element : value.get_array()) texts.push_back(text_of(element));
  return texts;
}

// Searches the enum's wire table linearly for an exact match. Only a plain string status is
// accepted.
inline models::BidStatus status_of(ondemand::value value) {
  const std::string_view word = value.get_string();
  for (const auto& entry : models::EnumTable<models::BidStatus>::entries) {
    if (entry.wire == word) return entry.value;
  }
  throw std::runtime_error("unknown bid status");
}

inline models::LaunchSpecificationModel launch_specification_of(ondemand::value value) {
  models::LaunchSpecificationModel spec;
  for (ondemand::field field : value.get_object()) {
    const std::string_view key = field.unescaped_key();
    if (key == "volumes") {
      spec.volumes = texts_of(field.value());
    } else if (key == "ssh_keys") {
      spec.ssh_keys = texts_of(field.value());
    } else if (key == "startup_script") {
      spec.startup_script = optional_text_of(field.value());
    } else if (key == "kubernetes_cluster") {
      spec.kubernetes_cluster = optional_text_of(field.value());
    } else if (key == "image_version") {
      spec.image_version = optional_text_of(field.value());
    } else if (key == "memory_gb") {
      ondemand::value memory = field.value();
      // A null `memory_gb` leaves the spec's default. Other values are read as int64 and narrowed
      // to int32.
      if (!memory.is_null()) spec.memory_gb = static_cast<std::int32_t>(memory.get_int64());
    }
  }
  return spec;
}

// Fills `bid` in place, field by field, in document order. On-demand skips the values of keys not
// matched here.
inline void read_bid(ondemand::value value, models::BidModel& bid) {
  for (ondemand::field field : value.get_object()) {
    const std::string_view key = field.unescaped_key();
    if (key == "qid") {
      bid.qid = text_of(field.value());
    } else if (key == "name") {
      bid.name = text_of(field.value());
    } else if (key == "project") {
      bid.project = text_of(field.value());
    } else if (key == "created_by") {
      bid.created_by = text_of(field.value());
    } else if (key == "created_at") {
      bid.created_at = text_of(field.value());
    } else if (key == "deactivated_at") {
      bid.deactivated_at = optional_text_of(field.value());
    } else if (key == "limit_price") {
      bid.limit_price = text_of(field.value());
    } else if (key == "instance_quantity") {
      // The int64 count is narrowed to int32.
      bid.instance_quantity = static_cast<std::int32_t>(field.value().get_int64());
    } else if (key == "instance_type") {
      bid.instance_type = text_of(field.value());
    } else if (key == "region") {
      bid.region = optional_text_of(field.value());
    } else if (key == "instances") {
      bid.instances = texts_of(field.value());
    } else if (key == "launch_specification") {
      bid.launch_specification = launch_specification_of(field.value());
    } else if (key == "status") {
      bid.status = status_of(field.value());
    }
  }
}

// Throws simdjson_error on malformed input.
inline models::GetBidsResponse decode_bids_simdjson(ondemand::parser& parser,
                                                    const simdjson::padded_string& body) {
  models::GetBidsResponse page;
  ondemand::document document = parser.iterate(body);
  for (ondemand::field field : document.get_object()) {
    const std::string_view key = field.unescaped_key();
    if (key == "data") {
      // Each record is default-constructed at the end of `data` and filled where it stands, so it
      // is never moved afterwards.
      for (ondemand::value bid : field.value().get_array()) read_bid(bid, page.data.emplace_back());
    } else if (key == "next_cursor") {
      page.next_cursor = optional_text_of(field.value());
    }
  }
  return page;
}

}  // namespace corv::bench
