#pragma once
// What the bid commands make of the records they fetched: filters, JSON documents and the text
// blocks of `instance list`, `info` and `delete`. Nothing here prints or talks to the service.

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "models/account.hpp"
#include "models/bid.hpp"
#include "output/list_rows.hpp"
#include "output/listed_records.hpp"

namespace corv {

// User QID to user name; teammates without a name are left out, a later QID wins.
NameMap build_teammate_names(const std::vector<models::TeammateResponse>& teammates);

// Every bid but a Terminated one.
bool is_active_bid(const models::BidModel& bid);
// Drops the Terminated bids, keeping the others in order.
void retain_active_bids(std::vector<models::BidModel>& bids);

// Keeps the bids whose name or QID is `text` byte for byte, in order.
void retain_bids_named_exactly(std::vector<models::BidModel>& bids, std::string_view text);

// The active bids whose name the wildcard pattern matches, in order.
std::vector<models::BidModel> select_pattern_bids(const std::vector<models::BidModel>& bids,
                                                  std::string_view pattern);

// The document {"bids": [...]} as print_json writes it, the bids in the order given, the
// teammate's name beside each creator (null when unknown).
std::string bid_list_json(const std::vector<const models::BidModel*>& bids,
                          const NameMap& teammate_names);

// `instance info`: the detail view, and {"bid": {...}, "instances": [...]}.
std::string bid_info_text(const models::BidModel& bid, const std::vector<ProjectInstance>& nodes);
nlohmann::json bid_info_document(const models::BidModel& bid,
                                 const std::vector<ProjectInstance>& nodes);

// `instance create --json`: {"bid": {...}} of the bid the service created.
nlohmann::json created_bid_document(const models::BidModel& bid);

// `instance delete`: one line of a batch's target list, and the block shown before a single
// cancellation.
std::string bid_target_line(const models::BidModel& bid);
std::string bid_to_delete_text(const models::BidModel& bid);

}  // namespace corv
