#include "commands/ssh_parallel.hpp"

#include <fmt/format.h>

#include <utility>

#include "api/wait.hpp"
#include "commands/ssh_session.hpp"
#include "util/output.hpp"
#include "process/process.hpp"
#include "text/text_forms.hpp"

namespace corv {

namespace {

// One child per node with a destination, in node order; the indices of those nodes beside.
struct NodeSpecs {
  std::vector<ChildSpec> specs;
  std::vector<std::size_t> indices;
};

NodeSpecs node_specs(const std::vector<models::InstanceModel>& nodes,
                     const std::vector<std::string>& words) {
  NodeSpecs out;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (!nodes[i].ssh_destination) continue;
    ChildSpec spec;
    spec.argv = ssh_argv(*nodes[i].ssh_destination, words);
    spec.input = ChildInput::inherit;
    spec.output = ChildOutput::capture;
    out.specs.push_back(std::move(spec));
    out.indices.push_back(i);
  }
  return out;
}

}  // namespace

std::vector<std::string> output_lines(std::string_view bytes) {
  const std::string text = to_lossy_utf8(std::string(bytes));
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    std::size_t line_end = end;
    if (line_end > start && text[line_end - 1] == '\r') --line_end;
    lines.push_back(text.substr(start, line_end - start));
    start = end + 1;
  }
  return lines;
}

std::string prefixed_lines(std::size_t index, std::string_view bytes) {
  std::string out;
  for (const std::string& line : output_lines(bytes)) {
    fmt::format_to(std::back_inserter(out), "[node-{}] {}\n", index, line);
  }
  return out;
}

asio::awaitable<CliResult<Unit>> run_parallel_command(
    const std::vector<models::InstanceModel>& nodes, const std::vector<std::string>& words,
    bool show, bool no_wait) {
  if (!show && !no_wait) {
    for (const models::InstanceModel& node : nodes) {
      if (!node.ssh_destination) continue;
      auto ready = co_await wait_for_ssh(*node.ssh_destination);
      if (!ready) co_return Err{std::move(ready).error()};
    }
  }
  const std::string text = command_text(words);
  if (show) {
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      if (!nodes[i].ssh_destination) {
        print_out("[node-{}] (no SSH destination available)\n", i);
      } else {
        print_out("[node-{}] ssh {} {}\n", i, escaped(ssh_target(*nodes[i].ssh_destination)), text);
      }
    }
    co_return Unit{};
  }
  print_out("Running command on {} node(s) in parallel: {}\n", nodes.size(), text);

  NodeSpecs started = node_specs(nodes, words);
  // Every child runs at once and both pipes of each are drained as they fill, so no child
  // blocks on a full pipe while another is being read.
  std::vector<CliResult<ChildResult>> results = co_await run_children(std::move(started.specs));
  std::size_t failed = 0;
  for (std::size_t n = 0; n < results.size(); ++n) {
    if (!results[n]) {
      // In the node's place, why its ssh did not start; the other nodes ran and are shown.
      const CliError error = ssh_exec_error(innermost_message(results[n].error()));
      write_err(prefixed_lines(started.indices[n], error.message()));
      ++failed;
      continue;
    }
    if (!results[n]->success()) ++failed;  // a status other than 0, or ended by a signal
    NodeOutput output{started.indices[n], std::move(results[n]->out), std::move(results[n]->err)};
    if (std::string lines = prefixed_lines(output.index, output.stdout_bytes); !lines.empty()) {
      write_out(lines);
    }
    if (std::string lines = prefixed_lines(output.index, output.stderr_bytes); !lines.empty()) {
      write_err(lines);
    }
  }
  if (failed > 0) {
    co_return cli_error(fmt::format("Command failed on {} of {} node(s)", failed, nodes.size()));
  }
  co_return Unit{};
}

}  // namespace corv
