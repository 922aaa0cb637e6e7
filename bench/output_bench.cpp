// Times the list output on a large account: sorting, building rows and rendering the table of
// 10,000 bids, and natural-order sorting of 10,000 offers. Run by hand: ninja -C build
// output_bench && build/output_bench
#include <fmt/core.h>

#include <chrono>
#include <random>

#include "output/list_rows.hpp"
#include "output/offer_rows.hpp"
#include "output/sort_orders.hpp"

using namespace corv;

// Returns the fastest of five runs, in milliseconds.
template <class F>
double best_ms(F&& run) {
  double best = 1e300;
  for (int i = 0; i < 5; ++i) {
    const auto start = std::chrono::steady_clock::now();
    run();
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    best = std::min(best, took.count());
  }
  return best;
}

int main() {
  constexpr int kCount = 10000;
  // A fixed seed makes every run build the same bids and offers.
  std::mt19937 random(1);
  std::vector<models::BidModel> bids(kCount);
  InstanceTypeMap types;
  NameMap teammates;
  // Only ids 0 to 49 get map entries, while bids draw ids 0 to 59, so about one bid in six names
  // an instance type or creator missing from the maps.
  for (int i = 0; i < 50; ++i) {
    types[fmt::format("it_{}", i)] = models::InstanceTypeModel{.qid = fmt::format("it_{}", i),
                                                               .name = fmt::format("{}xh100", i)};
    teammates[fmt::format("user_{}", i)] = fmt::format("Teammate {}", i);
  }
  for (int i = 0; i < kCount; ++i) {
    models::BidModel& bid = bids[i];
    bid.name = fmt::format("bid-{}", random() % 100000);
    bid.instance_type = fmt::format("it_{}", random() % 60);
    bid.created_by = fmt::format("user_{}", random() % 60);
    // Months fall in 01 to 09, days in 10 to 19 and hours in 00 to 09. Argument evaluation order
    // decides which draw lands where, but not these ranges.
    bid.created_at =
        fmt::format("2025-0{}-1{}T0{}:00:00Z", 1 + random() % 9, random() % 10, random() % 10);
    bid.region = "us-east-1";
    bid.instance_quantity = 4;
    bid.instances = {"i1", "i2"};
    bid.status = static_cast<models::BidStatus>(random() % 5);
  }
  std::vector<InstanceTypeOffer> offers(kCount);
  for (auto& offer : offers) {
    offer.name = fmt::format("{}xh{}", random() % 16, random() % 1000);
    offer.region = fmt::format("us-east-{}", random() % 30);
  }

  std::size_t table_bytes = 0;
  const double sort_ms = best_ms([&] {
    // Each round sorts a fresh copy, so every sort starts from the unsorted order. The copy's cost
    // is inside the timing.
    auto copy = bids;
    sort_bids(copy);
  });
  const double table_ms = best_ms([&] {
    // The timing covers ordering, row building and rendering together. Keeping the table's size
    // makes the result used.
    table_bytes = build_bid_table(build_bid_rows(bid_list_order(bids), types, teammates)).size();
  });
  const double offers_ms = best_ms([&] {
    auto copy = offers;
    // Offers are copied per round for the same reason as the bids.
    sort_offer_rows(copy);
  });
  fmt::print("sort_bids, {} bids:             {:.2f} ms\n", kCount, sort_ms);
  fmt::print("rows + table, {} bids:          {:.2f} ms ({} bytes)\n", kCount, table_ms,
             table_bytes);
  fmt::print("sort_offer_rows, {} offers:     {:.2f} ms\n", kCount, offers_ms);
}
