// Fuzz driver for the body reader: every record type, the free value, the error bodies and the
// debug forms. Built as a plain program it runs a random-mutation loop over realistic bodies
// for a given number of seconds; built with -DCORV_LIBFUZZER it is a libFuzzer target.

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "apis/api_error.hpp"
#include "apis/endpoint_errors.hpp"
#include "json/debug_form.hpp"
#include "json/decode.hpp"
#include "json/value.hpp"
#include "models/models.hpp"

namespace {

using namespace corv;

// Decodes the body as `T`. On success it renders the record's debug form; on failure it renders
// both error texts. Results are discarded: the point is to run each path on hostile bytes.
template <class T>
void exercise(std::string_view body) {
  auto result = json::decode<T>(body);
  if (result) {
    (void)json::debug_form(*result);
  } else {
    (void)json::display_text(result.error());
    (void)json::debug_text(result.error());
  }
}

// Feeds the same bytes to every record target, to the free value parser and to the error-body
// reader. Each call is independent, so their order does not matter.
void exercise_all(std::string_view body) {
  exercise<models::MeResponse>(body);
  exercise<std::vector<models::TeammateResponse>>(body);
  exercise<std::vector<models::ProjectModel>>(body);
  exercise<std::vector<models::NewSshKeyModel>>(body);
  exercise<models::GetInstancesResponse>(body);
  exercise<std::vector<models::InstanceTypeModel>>(body);
  exercise<models::GetBidsResponse>(body);
  exercise<models::BidModel>(body);
  exercise<std::vector<models::AuctionModel>>(body);
  exercise<std::vector<models::KubernetesClusterModel>>(body);
  exercise<models::KubernetesClusterModel>(body);
  exercise<models::BillingCheckResponse>(body);
  exercise<models::HttpValidationError>(body);
  exercise<models::ValidationError>(body);
  // A body that parses as a free value is rendered by both the debug writer and the compact JSON
  // writer.
  if (auto value = json::parse_value(body)) {
    std::string out;
    json::append_debug(out, *value);
    (void)json::to_compact_json(*value);
  }
  // The error entity is read from the body and wrapped as a 422 response carrying a copy of the
  // body, so the error's debug text is produced from fuzzed content.
  auto entity = apis::GetBidsV2SpotBidsGetError::from_body(body);
  (void)apis::debug_text(apis::ApiError<apis::GetBidsV2SpotBidsGetError>::response(
      422, std::string(body), std::move(entity)));
}

// Realistic bodies for each record type and error shape. They form the start of the corpus, and
// mutate's splice step draws from them. They are never replaced in the corpus.
const std::vector<std::string> kSeeds = {
    R"({"id":"u","qid":"user_1","email":"a@b","user_name":null,"organization_id":"o","organization_role":"admin"})",
    R"([{"id":"1","qid":"q","user_name":"B","email":null,"organization_role":null,"project_ids":["p"],"deactivated_at":null}])",
    R"([{"qid":"proj_1","name":"main","created_at":"2024"},["a","b","c"]])",
    R"([{"qid":"k","name":"n","project":"p","public_key":"ssh-ed25519 A","created_at":"c","required":true}])",
    R"({"data":[{"qid":"i","name":"n","project":"p","created_at":"c","created_by":"u","instance_type":"t","region":null,"bid":"b","reservation":null,"ssh_destination":"1.2.3.4","private_ip":null,"status":"STATUS_RUNNING"}],"next_cursor":"x"})",
    R"([{"qid":"t","name":"8xa100","num_cpus":96,"cpu_type":"x","ram_gb":1024,"num_gpus":8,"gpu_type":"A100","gpu_memory_gb":80,"gpu_socket":"SXM","local_storage_gb":1,"network_type":null,"ib_count":8,"bridge_count":-1}])",
    R"({"data":[{"qid":"b","name":"n","project":"p","created_by":"u","created_at":"c","deactivated_at":null,"limit_price":"$1.00","instance_quantity":2,"instance_type":"t","region":"r","instances":["i"],"launch_specification":{"volumes":[],"ssh_keys":["k"],"startup_script":"a\nb\u00e9\ud83d\ude00","kubernetes_cluster":null,"image_version":null,"memory_gb":-1},"status":{"Paused":null}}],"next_cursor":null})",
    R"([{"qid":"a","instance_type":"t","region":"r","capacity":0,"last_instance_price":"1.5","lowest_allocated_price":null,"adjustable_memory":false,"default_image_version":"v"}])",
    R"([{"qid":"c","project":"p","name":"n","region":"r","created_at":"t","kube_host":null,"ssh_keys":[],"instances":["i"],"join_command":null,"status":"Available","deleted_at":null,"k8s_version":"1.29","user_qid":null,"x":{"y":[1,2.5e3,true]}}])",
    R"({"code":"payment_method_pending","message":"wait"})",
    R"({"detail":[{"loc":["body",0,"name"],"msg":"field required","type":"value_error.missing"}]})",
    R"({"detail":"Not Found"})",
    R"([[[[{"a":[{"b":-0.0e-5}]}]]]])",
};

// Fragments inserted by mutate: structural characters, escape starts, a lone high-surrogate
// escape, a number beyond double range, 2147483648 (one above the int32 maximum), lone non-ASCII
// bytes and a deep nesting opener.
const std::vector<std::string> kTokens = {
    "{",
    "}",
    "[",
    "]",
    ",",
    ":",
    "\"",
    "\\",
    "\\u",
    "\\ud800",
    "null",
    "true",
    "-",
    "0",
    "1e999",
    "2147483648",
    "\"qid\"",
    "\"status\"",
    "{\"Open\":null}",
    "\n",
    "\xff",
    "\xc3",
    "[[[[[[[[",
};

// Applies 1 to 4 random edits. Edit 0 overwrites a byte; 1 inserts a token; 2 erases 1 to 8 chars;
// 3 duplicates up to 32 chars in place; 4 splices up to 63 chars from a seed; 5 truncates at the
// chosen position.
std::string mutate(std::string input, std::mt19937_64& rng) {
  std::uniform_int_distribution<int> pick(0, 5);
  const int rounds = 1 + static_cast<int>(rng() % 4);
  for (int r = 0; r < rounds; ++r) {
    // `at` ranges over 0..size inclusive, so inserts can append at the end. An empty input gives
    // 0.
    const std::size_t at = input.empty() ? 0 : rng() % (input.size() + 1);
    switch (pick(rng)) {
      case 0:
        if (!input.empty() && at < input.size()) input[at] = static_cast<char>(rng());
        break;
      case 1:
        input.insert(at, kTokens[rng() % kTokens.size()]);
        break;
      case 2:
        // `erase` clamps a count that runs past the end: with size 10 and at 7, a count of 8
        // removes the last 3 chars.
        if (at < input.size()) input.erase(at, 1 + rng() % 8);
        break;
      case 3:
        if (at < input.size()) {
          // The length is bounded by the chars left after `at`, so `substr` stays in range. With
          // size 10 and at 7, min(32, 3) = 3 gives a length of 1 to 3.
          const std::size_t length = 1 + rng() % std::min<std::size_t>(32, input.size() - at);
          input.insert(at, input.substr(at, length));
        }
        break;
      case 4: {
        const std::string& other = kSeeds[rng() % kSeeds.size()];
        // No seed is empty, so the modulo is defined. `substr` clamps the length at the seed's
        // end.
        const std::size_t from = rng() % other.size();
        input.insert(at, other.substr(from, rng() % 64));
        break;
      }
      default:
        // Truncates at `at`; when `at` equals the size, the input is unchanged.
        input.resize(at);
        break;
    }
  }
  return input;
}

}  // namespace

// The libFuzzer entry point is compiled in both builds and always returns 0. The plain build calls
// `exercise_all` directly.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  exercise_all(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}

#ifndef CORV_LIBFUZZER
// Arguments: seconds to run (default 60), the RNG seed (default 1), and an optional path where the
// slowest input is written.
int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::stod(argv[1]) : 60;
  std::mt19937_64 rng(argc > 2 ? std::stoull(argv[2]) : 1);
  const auto start = std::chrono::steady_clock::now();
  const auto deadline = start + std::chrono::duration<double>(seconds);
  std::uint64_t inputs = 0;
  double slowest = 0;
  std::string slowest_input;
  std::vector<std::string> corpus = kSeeds;
  while (std::chrono::steady_clock::now() < deadline) {
    // The clock is checked once per batch of 256 inputs, so the run can overshoot the deadline by
    // up to one batch.
    for (int batch = 0; batch < 256; ++batch) {
      std::string input = mutate(corpus[rng() % corpus.size()], rng);
      const auto t0 = std::chrono::steady_clock::now();
      exercise_all(input);
      const double took =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      // Keeps the input whose full `exercise_all` pass took longest, to point at inputs that make
      // the reader slow.
      if (took > slowest) {
        slowest = took;
        slowest_input = input;
      }
      ++inputs;
      // Keep some mutants so that faults can stack up over generations.
      if (rng() % 64 == 0 && input.size() < 4096) {
        // The corpus is capped at 4096 entries. Once full, a kept mutant replaces a random entry
        // after the seeds, so the seeds at the front stay.
        if (corpus.size() < 4096) {
          corpus.push_back(std::move(input));
        } else {
          corpus[kSeeds.size() + rng() % (corpus.size() - kSeeds.size())] = std::move(input);
        }
      }
    }
  }
  fmt::print("inputs tried: {}, slowest input: {:.3f} ms ({} bytes)\n", inputs, slowest * 1e3,
             slowest_input.size());
  // Writes the slowest input's raw bytes to the file named by the third argument.
  if (argc > 3)
    std::fwrite(slowest_input.data(), 1, slowest_input.size(), std::fopen(argv[3], "wb"));
}
#endif
