// Typed decode of a page of 10,000 bids against nlohmann's DOM parse of the same bytes and,
// when the build found simdjson, against its on-demand API decoding into the same structs.

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "json/debug_form.hpp"
#include "json/decode.hpp"
#include "models/bid.hpp"
#ifdef CORV_BENCH_SIMDJSON
#include "simdjson_bids.hpp"
#endif

namespace {

// Builds a page body whose `bids` records vary by index. For i = 3: `deactivated_at` is null (3 %
// 3 == 0), `limit_price` is "$4.03", `kubernetes_cluster` is null (odd i), `memory_gb` is null (3
// % 5 != 0), and the status is "Terminated". Doubled braces are literal braces in fmt.
std::string make_page(int bids) {
  std::string body = R"({"data":[)";
  for (int i = 0; i < bids; ++i) {
    if (i > 0) body += ',';
    body += fmt::format(
        R"({{"qid":"bid_{0:08d}","name":"corv-training-run-{0}","project":"proj_7f3a9c2e1b",)"
        R"("created_by":"user_4d2c8e1f9a","created_at":"2024-03-{1:02d}T10:{2:02d}:00.123456Z",)"
        R"("deactivated_at":{3},"limit_price":"${4}.{5:02d}","instance_quantity":{6},)"
        R"("instance_type":"it_8xa100_sxm4_80gb","region":"us-central-{7}",)"
        R"("instances":["inst_{0}_a","inst_{0}_b","inst_{0}_c","inst_{0}_d"],)"
        R"("launch_specification":{{"volumes":["vol_{0}"],"ssh_keys":["sshkey_a1b2c3","sshkey_d4e5f6"],)"
        R"("startup_script":"#!/bin/bash\necho \"starting node {0}\"\napt-get update && apt-get install -y htop\n",)"
        R"("kubernetes_cluster":{8},"image_version":"ubuntu-22.04-cuda-12.2-v{9}","memory_gb":{10}}},)"
        R"("status":"{11}","description":"Nightly fine-tuning run for the retrieval model, shard {0}, )"
        R"(eight nodes with fast interconnect; see the runbook before changing limits.",)"
        R"("extra_metadata":{{"tags":["a","b"],"score":{12}.5,"nested":{{"k":null}}}}}})",
        i, 1 + i % 28, i % 60, i % 3 == 0 ? "null" : "\"2024-04-01T00:00:00Z\"", 1 + i % 20,
        i % 100, 1 + i % 8, i % 4, i % 2 ? "null" : "\"clust_abc123\"", i % 7,
        i % 5 ? "null" : "512",
        std::array{"Open", "Allocated", "Preempting", "Terminated", "Paused"}[i % 5], i);
  }
  // The object closes with a `next_cursor` string, so the optional cursor field is decoded as well
  // as the records.
  body += R"(],"next_cursor":"eyJvZmZzZXQiOjEwMDAwfQ=="})";
  return body;
}

// Runs `run` `rounds` times and returns the fastest wall time in seconds. The minimum discards
// runs slowed by other load. The 1e9 start is replaced by the first round; with zero rounds it is
// returned unchanged.
template <class F>
double best_seconds(int rounds, F&& run) {
  double best = 1e9;
  for (int r = 0; r < rounds; ++r) {
    const auto start = std::chrono::steady_clock::now();
    run();
    const auto stop = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double>(stop - start).count());
  }
  return best;
}

// Takes the values by value, so sorting leaves the caller's vector alone. The vector must not be
// empty. For an even count it returns the upper middle; for the 31 rounds below it returns sorted
// index 15.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main() {
  const std::string body = make_page(10000);
  const double megabytes = static_cast<double>(body.size()) / 1e6;

  std::size_t bids = 0;
  // The process exits on the first decode failure, so a decoder that stops early cannot report a
  // fast time. `bids` keeps the record count for the printout.
  const double ours = best_seconds(15, [&] {
    auto page = corv::json::decode<corv::models::GetBidsResponse>(body);
    if (!page) {
      fmt::print("decode failed: {}\n", corv::json::display_text(page.error()));
      std::exit(1);
    }
    bids = page->data.size();
  });
  std::size_t elements = 0;
  // `elements` uses the parse result, so the DOM parse counts as real work.
  const double theirs = best_seconds(15, [&] {
    const auto document = nlohmann::json::parse(body);
    elements = document["data"].size();
  });
  // The timed loop above exits on failure, so this decode of the same body has succeeded by the
  // time `*page` is used.
  auto page = corv::json::decode<corv::models::GetBidsResponse>(body);
  std::size_t debug_size = 0;
  const double render = best_seconds(5, [&] { debug_size = corv::json::debug_form(*page).size(); });

  fmt::print("body: {:.2f} MB, {} bids (nlohmann saw {})\n", megabytes, bids, elements);
  fmt::print("typed decode into GetBidsResponse: {:8.1f} ms  {:7.1f} MB/s\n", ours * 1e3,
             megabytes / ours);
  fmt::print("nlohmann::json::parse (DOM):      {:8.1f} ms  {:7.1f} MB/s\n", theirs * 1e3,
             megabytes / theirs);
  // A ratio above 1 means the typed decode took less time than nlohmann's parse.
  fmt::print("ratio (nlohmann time / ours):     {:8.2f}x  (goal >= 1.5x)\n", theirs / ours);
  fmt::print("debug form of the page:           {:8.1f} ms  ({:.1f} MB of text)\n", render * 1e3,
             static_cast<double>(debug_size) / 1e6);
#ifdef CORV_BENCH_SIMDJSON
  // The padding simdjson needs is made once, outside the timing: ours reads the body as it is.
  const simdjson::padded_string padded(body);
  simdjson::ondemand::parser parser;
  // Runs once before timing and compares the two decoders' records with `==`, so the printout
  // shows whether both produced identical pages.
  const bool same = corv::bench::decode_bids_simdjson(parser, padded) == *page;
  // The two alternate round by round, so that the machine's drift hits both alike; the figure is
  // the median of the rounds' ratios.
  std::vector<double> ours_rounds, simd_rounds, ratios;
  // Each round times one run of each decoder, since `best_seconds(1, ...)` is a single sample. The
  // ratio is taken within the round.
  for (int r = 0; r < 31; ++r) {
    ours_rounds.push_back(best_seconds(
        1, [&] { bids = corv::json::decode<corv::models::GetBidsResponse>(body)->data.size(); }));
    simd_rounds.push_back(best_seconds(
        1, [&] { bids = corv::bench::decode_bids_simdjson(parser, padded).data.size(); }));
    // Below 1 means our decode was quicker than simdjson's in that round.
    ratios.push_back(ours_rounds.back() / simd_rounds.back());
  }
  // Only the simdjson and ours medians feed the ms figures. The printed ratio is the median of the
  // per-round ratios, not a ratio of medians.
  const double simd = median(simd_rounds);
  fmt::print("simdjson on-demand into the same: {:8.1f} ms  {:7.1f} MB/s  (same records: {})\n",
             simd * 1e3, megabytes / simd, same ? "yes" : "NO");
  fmt::print("ours in the same rounds:          {:8.1f} ms\n", median(ours_rounds) * 1e3);
  fmt::print(
      "ratio (our time / simdjson's):    {:8.2f}x  median of 31 alternating rounds "
      "(goal <= 1.0x)\n",
      median(ratios));
#else
  fmt::print("simdjson: not found by the build (Debian libsimdjson-dev), no comparison\n");
#endif
}
