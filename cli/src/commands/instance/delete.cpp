/*
 * Cancels bids for `instance delete` in one of two modes. Batch mode (--all or --name-pattern)
 * lists every bid, keeps the active ones or the active ones whose name matches the pattern, shows
 * them, asks unless --yes is given, then cancels them one by one; a failure is reported and the
 * batch continues, and the command fails at the end if any did. Single mode finds one bid by exact
 * name or QID, or from a picker of active bids, newest first, shows it, asks, and cancels it; any
 * failure there ends the command.
 */
#include "commands/instance/delete.hpp"

#include <fmt/core.h>

#include "api/calls.hpp"
#include "api/client.hpp"
#include "commands/instance/bid_choice.hpp"
#include "commands/instance/bid_views.hpp"
#include "output/picker_items.hpp"
#include "output/sort_orders.hpp"
#include "text/text_forms.hpp"
#include "util/output.hpp"

namespace corv {

namespace {

// Every bid of every project, every page.
asio::awaitable<CliResult<std::vector<models::BidModel>>> list_all_bids(const ApiClient& client) {
  co_return co_await list_bids(client, std::nullopt, std::nullopt, std::nullopt);
}

// All and pattern modes: list, confirm, then cancel one by one; failures are reported on
// standard error and the batch goes on, and the command fails at the end when any did.
asio::awaitable<CliResult<Unit>> cancel_batch(const ApiClient& client,
                                              const InstanceCommand::Delete& options) {
  const bool all = options.all;
  // In --all mode the pattern stays empty and is never read.
  const std::string pattern = options.name_pattern.value_or("");
  if (all) {
    write_out("Fetching active bids...\n");
  } else {
    print_out("Fetching bids matching pattern '{}'...\n", escaped(pattern));
  }
  auto bids = co_await list_all_bids(client);
  if (!bids) co_return Err{std::move(bids).error()};
  std::vector<models::BidModel> targets;
  if (all) {
    // The full list is moved, since nothing reads it after filtering.
    targets = std::move(*bids);
    retain_active_bids(targets);
  } else {
    // select_pattern_bids already leaves out terminated bids, so no separate filtering is needed
    // here.
    targets = select_pattern_bids(*bids, pattern);
  }
  // Finding nothing to cancel is a success, not an error.
  if (targets.empty()) {
    if (all) {
      write_out("No active bids to cancel.\n");
    } else {
      print_out("No active bids matching pattern '{}'.\n", escaped(pattern));
    }
    co_return Unit{};
  }

  std::string listing = all ? "\nActive bids to cancel:\n" : "\nMatching bids:\n";
  for (const auto& bid : targets) listing += bid_target_line(bid);
  write_out(listing + "\n");

  // --yes skips the question; answering no also ends with success.
  if (!options.yes) {
    std::string question =
        all ? fmt::format("Cancel ALL {} active bid(s)?", targets.size())
            : fmt::format("Cancel {} bid(s) matching '{}'?", targets.size(), escaped(pattern));
    auto yes = co_await confirm_default_no(std::move(question));
    if (!yes) co_return Err{std::move(yes).error()};
    if (!*yes) {
      write_out("Cancelled.\n");
      co_return Unit{};
    }
  }

  std::size_t cancelled = 0;
  for (const auto& bid : targets) {
    print_out("Cancelling '{}'...\n", escaped(bid.name));
    auto done = co_await cancel_bid(client, bid.qid);
    if (done) {
      print_out("  Cancelled '{}'\n", escaped(bid.name));
      ++cancelled;
    } else {
      print_err("  Failed to cancel '{}': {}\n", escaped(bid.name), done.error().message());
    }
  }
  print_out("\nDone. Cancelled {} bid(s).\n", cancelled);
  // With 5 targets and 2 failures the command prints "Cancelled 3 bid(s)" and then fails with
  // "Failed to cancel 2 of 5 bid(s)".
  if (const std::size_t failed = targets.size() - cancelled; failed > 0) {
    co_return cli_error(fmt::format("Failed to cancel {} of {} bid(s)", failed, targets.size()));
  }
  co_return Unit{};
}

// Picker mode: the active bids, newest first, even when there is only one.
asio::awaitable<CliResult<models::BidModel>> bid_from_picker(const ApiClient& client) {
  write_out("Fetching active bids...\n");
  auto bids = co_await list_all_bids(client);
  if (!bids) co_return Err{std::move(bids).error()};
  retain_active_bids(*bids);
  if (bids->empty()) co_return cli_error("No active bids found");
  sort_bids_by_age(*bids);
  // Keys typed before the picker is shown are discarded, so they cannot choose a bid to delete.
  auto chosen = co_await pick_one("Select bid to delete", format_bid_summary_choices(*bids),
                                  TypedAhead::discarded);
  if (!chosen) co_return Err{std::move(chosen).error()};
  // The index is valid for `bids` because the picker items were built from that same vector after
  // sorting.
  co_return std::move((*bids)[*chosen]);
}

asio::awaitable<CliResult<models::BidModel>> choose_bid(const ApiClient& client,
                                                        const std::optional<std::string>& name) {
  if (name) {
    // Exact matching is required here, since the service's name filter may return bids whose name
    // only loosely resembles the text.
    co_return co_await find_one_bid_by_name(client, *name, "Select which bid to delete",
                                            BidNameMatch::exact);
  }
  co_return co_await bid_from_picker(client);
}

asio::awaitable<CliResult<Unit>> cancel_one(const ApiClient& client,
                                            const InstanceCommand::Delete& options) {
  auto chosen = co_await choose_bid(client, options.bid_name);
  if (!chosen) co_return Err{std::move(chosen).error()};
  const models::BidModel& bid = *chosen;
  write_out(bid_to_delete_text(bid));
  if (!options.yes) {
    auto yes = co_await confirm_default_no(fmt::format("Cancel bid '{}'?", escaped(bid.name)));
    if (!yes) co_return Err{std::move(yes).error()};
    if (!*yes) {
      write_out("Cancelled.\n");
      co_return Unit{};
    }
  }
  print_out("Cancelling bid '{}'...\n", escaped(bid.name));
  auto done = co_await cancel_bid(client, bid.qid);
  if (!done) co_return Err{std::move(done).error()};
  print_out("Bid '{}' cancelled successfully.\n", escaped(bid.name));
  co_return Unit{};
}

}  // namespace

asio::awaitable<CliResult<Unit>> run_instance_delete(InstanceCommand::Delete options) {
  auto client = create_api_client();
  if (!client) co_return Err{std::move(client).error()};
  // --all wins over --name-pattern, which wins over a name; nothing given opens the picker.
  if (options.all || options.name_pattern) co_return co_await cancel_batch(*client, options);
  co_return co_await cancel_one(*client, options);
}

}  // namespace corv
