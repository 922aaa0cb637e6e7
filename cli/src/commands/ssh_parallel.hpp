#pragma once
// A remote command on every node of a bid at once: one child `ssh` per node with a destination,
// all output held until every child has ended, then printed in node order with a node prefix;
// the run fails when the command failed on any node.

#include <asio/awaitable.hpp>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "models/instance.hpp"
#include "util/error.hpp"

namespace corv {

// What one node's child wrote.
struct NodeOutput {
  std::size_t index = 0;
  std::string stdout_bytes;
  std::string stderr_bytes;
};

// The bytes as text (each invalid UTF-8 sequence becomes U+FFFD), one element per line: lines
// end at LF, a CR right before the LF goes with it, and a final LF adds no empty line.
std::vector<std::string> output_lines(std::string_view bytes);

// Every line of `bytes` as "[node-{index}] {line}\n", in one text.
std::string prefixed_lines(std::size_t index, std::string_view bytes);

asio::awaitable<CliResult<Unit>> run_parallel_command(
    const std::vector<models::InstanceModel>& nodes, const std::vector<std::string>& words,
    bool show, bool no_wait);

}  // namespace corv
