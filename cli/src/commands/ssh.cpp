/*
 * Handles the ssh command. With no bid named, an interactive picker chooses an instance and a
 * shell opens on it. With a bid, the bid and its instances are resolved; if none is ready, it
 * either fails or waits and resolves again. Then it connects to the chosen node, opens a shell on
 * node 0, or runs the command on every node through run_parallel_command.
 */
#include "commands/ssh.hpp"

#include <algorithm>
#include <utility>

#include "api/client.hpp"
#include "api/resolve.hpp"
#include "api/wait.hpp"
#include "commands/ssh_parallel.hpp"
#include "commands/ssh_picker.hpp"
#include "commands/ssh_session.hpp"
#include "text/text_forms.hpp"

namespace corv {

namespace {

using models::BidStatus;
using models::InstanceModel;

// When no node of the bid is ready: refuse, or wait for the instances and list them again.
asio::awaitable<CliResult<std::vector<InstanceModel>>> wait_for_ready_nodes(
    const ApiClient& client, const SshArgs& args, const models::BidModel& bid) {
  // The no-wait refusal is checked before the bid's status, so with --no-wait even a preempting or
  // terminated bid gets this message.
  if (args.no_wait) {
    co_return cli_error(fmt::format(
        "No running instances for bid '{}'. Use without --no-wait to wait for instances.",
        escaped(bid.name)));
  }
  if (bid.status == BidStatus::Preempting) {
    co_return cli_error(fmt::format("Bid '{}' is being preempted - instances are shutting down",
                                    escaped(bid.name)));
  }
  if (bid.status == BidStatus::Terminated) {
    co_return cli_error(
        fmt::format("Bid '{}' is terminated - no instances available", escaped(bid.name)));
  }
  // A true result means the bid was terminated during the wait.
  auto terminated = co_await wait_for_instances(client, std::nullopt, bid.qid, bid.name);
  if (!terminated) co_return Err{std::move(terminated).error()};
  if (*terminated) {
    co_return cli_error(fmt::format("Bid '{}' was terminated while waiting", escaped(bid.name)));
  }
  // The bid is resolved again by name to get the instance list as it now stands. This list is
  // returned without another readiness check.
  auto again = co_await resolve_bid_for_ssh(client, *args.bid_name);
  if (!again) co_return Err{std::move(again).error()};
  co_return std::move(again->instances);
}

// One node: wait for SSH on it unless told not to, then become `ssh` (or show the line).
asio::awaitable<CliResult<Unit>> connect_to_node(const SshArgs& args, const InstanceModel& node,
                                                 std::size_t index, std::size_t node_count) {
  // The wait is skipped when waiting is turned off, when only the command line is shown, or when
  // the node has no destination.
  if (!args.no_wait && !args.show && node.ssh_destination) {
    auto ready = co_await wait_for_ssh(*node.ssh_destination);
    if (!ready) co_return Err{std::move(ready).error()};
  }
  if (args.command.empty()) co_return exec_ssh_shell(node, index, node_count, args.show);
  co_return exec_ssh_command(node, index, args.command, args.show);
}

}  // namespace

asio::awaitable<CliResult<Unit>> run_ssh(SshArgs args) {
  auto client = create_api_client();
  if (!client) co_return Err{std::move(client).error()};

  // On the picker path the shell opens as node 0 of 1, and the node and command arguments are not
  // used.
  if (!args.bid_name) {
    auto picked = co_await pick_instance(*client);
    if (!picked) co_return Err{std::move(picked).error()};
    co_return exec_ssh_shell(*picked, 0, 1, args.show);
  }

  auto resolved = co_await resolve_bid_for_ssh(*client, *args.bid_name);
  if (!resolved) co_return Err{std::move(resolved).error()};
  const models::BidModel& bid = resolved->bid;
  std::vector<InstanceModel> nodes = std::move(resolved->instances);
  // Waiting happens only when no node at all is ready. If even one is ready, nodes that are not
  // yet ready are kept as they are.
  if (std::none_of(nodes.begin(), nodes.end(), instance_ready)) {
    auto waited = co_await wait_for_ready_nodes(*client, args, bid);
    if (!waited) co_return Err{std::move(waited).error()};
    nodes = std::move(*waited);
  }

  if (args.node) {
    const std::int32_t n = *args.node;
    // Rejects negative indices and indices past the end. With 3 nodes, node 3 fails and nodes 0 to
    // 2 pass.
    if (n < 0 || static_cast<std::size_t>(n) >= nodes.size()) {
      co_return cli_error(node_range_message(n, bid.name, nodes.size()));
    }
    co_return co_await connect_to_node(args, nodes[n], n, nodes.size());
  }
  // With no node and no command, the shell opens on node 0. at() throws if the list is empty.
  if (args.command.empty()) co_return co_await connect_to_node(args, nodes.at(0), 0, nodes.size());
  co_return co_await run_parallel_command(nodes, args.command, args.show, args.no_wait);
}

}  // namespace corv
