// What the command line costs a run: building the tree, parsing, and rendering the help page,
// per call, for `cv --help`, a full `instance create` and a usage error.
// Run: ninja -C build cli_parse_bench && build/cli_parse_bench

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/command_tree.hpp"
#include "cli/parser.hpp"

namespace {

double micros_per_call(const std::vector<std::string>& args, int rounds) {
  std::size_t sink = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < rounds; ++i) {
    auto result = corv::cli::parse(corv::cli::build_cli(), args);
    sink += result.ok() ? 1 : result.error().text().size();
  }
  const std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
  if (sink == 0) std::puts("");
  return took.count() / rounds;
}

}  // namespace

int main() {
  const int rounds = 20000;
  const std::vector<std::vector<std::string>> cases = {
      {"cv", "--help"},
      {"cv", "instance", "create", "-i", "8xa100", "-r", "us-west1-b", "-m", "$8", "--wait"},
      {"cv", "instance", "list", "--state", "Running"},
  };
  for (const auto& args : cases) {
    std::string line;
    for (const auto& a : args) line += a + " ";
    std::printf("%-70s %8.2f us per run\n", line.c_str(), micros_per_call(args, rounds));
  }
}
