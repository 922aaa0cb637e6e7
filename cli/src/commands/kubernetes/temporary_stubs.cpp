// TEMPORARY: stand-ins until the prompt, process and local-key components land; delete then.
#include "api/local_keys.hpp"
#include "util/process.hpp"
#include "util/prompt.hpp"

namespace corv {

asio::awaitable<CliResult<bool>> prompt_confirm(std::string, bool) {
  co_return cli_error("prompts are not available in this build");
}

CliError replace_process(const std::vector<std::string>&) { return CliError("not available"); }

std::optional<LocalKeyMatch> find_local_ssh_key(const std::vector<models::NewSshKeyModel>&) {
  return std::nullopt;
}

}  // namespace corv
