/*
 * Runs `cv instance list-types`: it fetches the availability records and instance types, keeps
 * only one region when asked, and prints either JSON objects or a table (detailed with --verbose)
 * followed by a total. Region filtering comes before both the emptiness check and the output, so
 * each of them sees only that region.
 */
#include "commands/instance/list_types.hpp"

#include <fmt/core.h>

#include <nlohmann/json.hpp>

#include "api/calls.hpp"
#include "api/client.hpp"
#include "commands/instance/offer_views.hpp"
#include "output/json_output.hpp"
#include "output/offer_rows.hpp"
#include "output/sort_orders.hpp"
#include "output/totals.hpp"
#include "util/output.hpp"
#include "text/text_forms.hpp"

namespace corv {

asio::awaitable<CliResult<Unit>> run_instance_list_types(InstanceCommand::ListTypes options) {
  auto client = create_api_client();
  if (!client) co_return Err{std::move(client).error()};
  write_out("Fetching instance types...\n");

  auto data = co_await fetch_instance_type_data(*client);
  if (!data) co_return Err{std::move(data).error()};
  std::vector<models::AuctionModel>& availability = data->availability;
  // The records are filtered in place, so everything below sees only the requested region.
  if (options.region) retain_offers_in_region(availability, *options.region);

  // Emptiness is judged before records of unknown types are skipped.
  if (availability.empty()) {
    if (options.region) {
      // The region comes from the user and is escaped before it is echoed to the terminal.
      print_out("No instance types available in region '{}'\n", escaped(*options.region));
    } else {
      write_out("No instance types available\n");
    }
    co_return Unit{};
  }
  // The JSON path skips sorting, so its objects follow the records' order.
  if (options.json) co_return print_json(list_type_json_objects(availability, data->types));

  // make_offers skips records whose type is unknown, so the table may be empty even though
  // availability was not; the total counts offers, not records.
  std::vector<InstanceTypeOffer> offers = make_offers(availability, data->types);
  sort_offer_rows(offers);
  const std::string table =
      options.verbose ? build_instance_type_detail_table(build_instance_type_detail_rows(offers))
                      : build_instance_type_table(build_instance_type_rows(offers));
  write_out(table + "\n" + instance_type_total_line(offers.size()));
  co_return Unit{};
}

}  // namespace corv
