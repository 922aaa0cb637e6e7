/*
 * Prompts the user to pick one bid or to confirm an action, wrapping prompt failures with a
 * context message. find_one_bid_by_name asks the API for bids by name, optionally keeps only exact
 * name matches, and returns a single match directly or lets the user choose among several.
 */
#include "commands/instance/bid_choice.hpp"

#include <fmt/core.h>

#include "api/calls.hpp"
#include "commands/instance/bid_views.hpp"
#include "terminal/prompt.hpp"
#include "text/text_forms.hpp"
#include "util/output.hpp"

namespace corv {

asio::awaitable<CliResult<std::size_t>> pick_one(std::string prompt, PickerItems items,
                                                 TypedAhead typed_ahead) {
  SelectOptions options{
      .prompt = std::move(prompt), .items = std::move(items), .typed_ahead = typed_ahead};
  auto chosen = co_await prompt_select(std::move(options));
  if (!chosen) {
    // The prompt's failure is kept as the cause under a fixed message.
    co_return Err{CliError::context("Failed to get user selection", std::move(chosen).error())};
  }
  co_return *chosen;
}

asio::awaitable<CliResult<bool>> confirm_default_no(std::string question) {
  // Passes false as the default answer and discards typed-ahead input, the same setting
  // find_one_bid_by_name uses for exact-name lookups.
  auto answer = co_await prompt_confirm(std::move(question), false, TypedAhead::discarded);
  if (!answer) {
    co_return Err{CliError::context("Failed to get confirmation", std::move(answer).error())};
  }
  co_return *answer;
}

asio::awaitable<CliResult<models::BidModel>> find_one_bid_by_name(const ApiClient& client,
                                                                  std::string name,
                                                                  std::string picker_prompt,
                                                                  BidNameMatch match) {
  print_out("Looking for bid '{}'...\n", escaped(name));
  auto found = co_await find_bids_by_name(client, name);
  if (!found) co_return Err{std::move(found).error()};
  std::vector<models::BidModel>& bids = *found;
  // Filtering happens before the count checks, so an exact lookup can end in not found even when
  // the search returned bids.
  if (match == BidNameMatch::exact) retain_bids_named_exactly(bids, name);
  if (bids.empty()) co_return cli_error(fmt::format("Bid '{}' not found", escaped(name)));
  // A single match is returned without any prompt.
  if (bids.size() == 1) co_return std::move(bids.front());
  print_out("Found {} bids with name '{}':\n", bids.size(), escaped(name));
  // Exact names are for a command that changes something: its choice is acted on.
  const TypedAhead typed_ahead =
      match == BidNameMatch::exact ? TypedAhead::discarded : TypedAhead::answers;
  auto chosen = co_await pick_one(std::move(picker_prompt), format_bid_choices(bids), typed_ahead);
  if (!chosen) co_return Err{std::move(chosen).error()};
  // The picker's index refers to the filtered bids, in the same order format_bid_choices was
  // given.
  co_return std::move(bids[*chosen]);
}

}  // namespace corv
