/*
 * Parses one command line against the command tree. Where no trevik is on PATH, it parses again
 * with pass-through refused. It then starts the signal watcher, notes the launcher and dispatches
 * the parsed command to its handler, whose result becomes the run's status.
 */
#include "run_cli.hpp"

#include <utility>

#include "cli/command_tree.hpp"
#include "cli/parser.hpp"
#include "commands/instance/create.hpp"
#include "commands/instance/delete.hpp"
#include "commands/instance/info.hpp"
#include "commands/instance/list.hpp"
#include "commands/instance/list_types.hpp"
#include "commands/kubernetes/info.hpp"
#include "commands/kubernetes/list.hpp"
#include "commands/kubernetes/ssh.hpp"
#include "commands/kubernetes/update_kubeconfig.hpp"
#include "commands/setup/check.hpp"
#include "commands/setup/setup.hpp"
#include "commands/ssh.hpp"
#include "process/program_lookup.hpp"
#include "process/signals.hpp"
#include "terminal/launcher_watch.hpp"
#include "util/runtime.hpp"

namespace corv {

namespace {

// A handler's success becomes status 0, and its error passes through unchanged.
CliResult<int> status_of(CliResult<Unit> done) {
  if (!done) return Err{std::move(done).error()};
  return 0;
}

// Tries each alternative in turn with std::get_if; whatever is left must be Ssh, read with
// std::get without a test.
asio::awaitable<CliResult<int>> run_instance(InstanceCommand command) {
  auto& c = command.command;
  if (auto* list = std::get_if<InstanceCommand::List>(&c)) {
    co_return status_of(co_await run_instance_list(std::move(*list)));
  }
  if (auto* create = std::get_if<InstanceCommand::Create>(&c)) {
    co_return status_of(co_await run_instance_create(std::move(*create)));
  }
  if (auto* del = std::get_if<InstanceCommand::Delete>(&c)) {
    co_return status_of(co_await run_instance_delete(std::move(*del)));
  }
  if (auto* info = std::get_if<InstanceCommand::Info>(&c)) {
    co_return status_of(co_await run_instance_info(std::move(*info)));
  }
  if (auto* types = std::get_if<InstanceCommand::ListTypes>(&c)) {
    co_return status_of(co_await run_instance_list_types(std::move(*types)));
  }
  // `instance ssh` is the same command as `ssh`.
  co_return status_of(co_await run_ssh(std::move(std::get<InstanceCommand::Ssh>(c).args)));
}

// Tries each alternative in the same way: anything not List, Info or Ssh is taken as
// UpdateKubeconfig.
asio::awaitable<CliResult<int>> run_k8s(K8sCommand command) {
  auto& c = command.command;
  if (auto* list = std::get_if<K8sCommand::List>(&c)) {
    co_return status_of(co_await run_k8s_list(std::move(*list)));
  }
  if (auto* info = std::get_if<K8sCommand::Info>(&c)) {
    co_return status_of(co_await run_k8s_info(std::move(*info)));
  }
  if (auto* ssh = std::get_if<K8sCommand::Ssh>(&c)) {
    co_return status_of(co_await run_k8s_ssh(std::move(*ssh)));
  }
  co_return status_of(
      co_await run_k8s_update_kubeconfig(std::move(std::get<K8sCommand::UpdateKubeconfig>(c))));
}

// One handler per command; only the setup wizard gets the program name.
asio::awaitable<CliResult<int>> dispatch(CliCommand command, std::string program_name) {
  auto& c = command.command;
  if (auto* setup = std::get_if<CliCommand::Setup>(&c)) {
    // The check returns its own status, not one mapped through status_of.
    if (setup->check) co_return co_await run_setup_check();
    co_return status_of(co_await run_setup(std::move(program_name)));
  }
  if (auto* ssh = std::get_if<CliCommand::Ssh>(&c)) {
    co_return status_of(co_await run_ssh(std::move(ssh->args)));
  }
  if (auto* instance = std::get_if<CliCommand::Instance>(&c)) {
    co_return co_await run_instance(std::move(instance->command));
  }
  co_return co_await run_k8s(std::move(std::get<CliCommand::K8s>(c).command));
}

}  // namespace

asio::awaitable<CliResult<int>> run_cli(std::vector<std::string> args) {
  std::string program_name = args.empty() ? "cv" : args.front();

  const cli::Command root = cli::build_cli();
  auto matches = cli::parse(root, args);
  // Words of no command of ours belong to trevik, which the caller starts. With none on PATH
  // nothing takes them, and the top level answers them as any other level answers a wrong word.
  if (matches && !matches->subcommand && !on_path("trevik")) {
    // Parses again with pass-through refused, so an unknown top-level word fails here and is
    // reported below like a wrong word at any level.
    matches = cli::parse(root, args, cli::PassThrough::refused);
  }
  // A parse failure prints its own message and returns the status it carries.
  if (!matches) {
    matches.error().print();
    co_return matches.error().status();
  }
  auto parsed = cli::cli_from_matches(*matches);
  if (!parsed) co_return cli_error(std::move(parsed).error());
  // A parse that chose no command gives -1 without starting the watcher or noting the launcher.
  if (!parsed->command) co_return -1;
  // Starts only once a command is known, so a parse or conversion error never touches the signals;
  // a failure to start ends the run before dispatch.
  if (auto watching = start_signal_watcher(); !watching) {
    co_return cli_error(std::move(watching).error());
  }
  // The questions' launcher, as the run begins (see terminal/launcher_watch.hpp).
  const LauncherNote launcher;
  // The note stays in force for the whole command, as `launcher` lives in the coroutine's frame
  // until the awaited dispatch completes.
  co_return co_await dispatch(std::move(*parsed->command), std::move(program_name));
}

}  // namespace corv
