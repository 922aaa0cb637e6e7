// TEMPORARY: stand-ins until the prompt and child-process components land; delete this file then.
#include "util/process.hpp"
#include "util/prompt.hpp"

namespace corv {

asio::awaitable<CliResult<std::size_t>> prompt_select(SelectOptions) {
  co_return cli_error("prompts are not available in this build");
}

asio::awaitable<CliResult<ChildResult>> run_child(ChildSpec spec) {
  co_return cli_error("cannot start " + spec.argv.at(0));
}

}  // namespace corv
