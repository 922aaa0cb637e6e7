#pragma once
// How `instance info` and `instance delete` come to one bid: by name through the service's
// filter, or from a picker; and the questions they ask.

#include <asio/awaitable.hpp>
#include <string>

#include "api/client.hpp"
#include "models/bid.hpp"
#include "output/picker_items.hpp"
#include "terminal/prompt.hpp"

namespace corv {

// A single-choice picker; its failure becomes "Failed to get user selection". A picker whose
// choice is acted on discards the keys typed before it.
asio::awaitable<CliResult<std::size_t>> pick_one(std::string prompt, PickerItems items,
                                                 TypedAhead typed_ahead = TypedAhead::answers);

// Yes or no, no by default, to a change: keys typed before it is asked never answer it. A failure
// becomes "Failed to get confirmation".
asio::awaitable<CliResult<bool>> confirm_default_no(std::string question);

// Which of the bids the service's name filter returns are candidates: all of them, or (for a
// command that changes something) only those whose name or QID is the given text exactly, as
// the filter may match loosely; the picker among exact ones discards keys typed before it.
enum class BidNameMatch { as_listed, exact };

// Prints "Looking for bid '{}'...", asks the service for bids of that name (every page, any
// status) and keeps the candidates: none is "Bid '{}' not found", one is taken as it is, several
// open a picker with `picker_prompt` in the service's order after "Found {} bids with name '{}':".
asio::awaitable<CliResult<models::BidModel>> find_one_bid_by_name(
    const ApiClient& client, std::string name, std::string picker_prompt,
    BidNameMatch match = BidNameMatch::as_listed);

}  // namespace corv
