/*
 * Walks a user from the console's API key page to an account ready for use. It asks for a key
 * until listing projects with it succeeds, fetches the user's id, loops on the billing check until
 * it reports Ok, and then settles on a project. One EnterWaits value is shared by every "Press
 * Enter" wait in a run, so once input has ended, later waits become timed pauses instead of reads.
 * Billing has two loops: ensure_billing polls while a payment method is pending and otherwise
 * hands over to guide_billing_setup, which shows the billing page and rechecks once the user
 * confirms. A failed read, check or API call ends the run, while a refused key only asks again.
 */
#include "commands/setup/onboarding.hpp"

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <optional>

#include "api/client.hpp"
#include "apis/profile_api.hpp"
#include "apis/projects_api.hpp"
#include "cli/text_helpers.hpp"
#include "commands/setup/billing.hpp"
#include "commands/setup/browser.hpp"
#include "commands/setup/profiles.hpp"
#include "log/log.hpp"
#include "output/picker_items.hpp"
#include "terminal/line_input.hpp"
#include "terminal/prompt.hpp"
#include "text/text_forms.hpp"
#include "util/output.hpp"

namespace corv {

namespace {

// Debug-log target under which the reason a key was refused is written.
constexpr std::string_view kLogTarget = "_corv::commands::setup";
// Serves twice: as the interval between billing polls while a payment method is pending, and as
// the length of each Enter wait once input has ended.
constexpr std::chrono::seconds kBillingPause{3};

// Suspends only this coroutine on a timer bound to the current executor, leaving the thread free
// for other work.
asio::awaitable<void> pause(std::chrono::steady_clock::duration duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::use_awaitable);
}

// "Press Enter" waits. The end of input counts as Enter once; after that each wait pauses as
// long as the billing poll does, so that a closed input cannot make the billing loop spin.
struct EnterWaits {
  // Set by the first read that reports end of input, and never cleared for the rest of the run.
  bool ended = false;
};

asio::awaitable<void> wait_for_enter(EnterWaits& waits) {
  if (waits.ended) {
    co_await pause(kBillingPause);
  } else {
    // Any typed text is discarded; the read only tells whether input has ended.
    const LineRead read = co_await read_stdin_line();
    waits.ended = read == LineRead::ended;
  }
}

// Prints the address indented by two spaces, cyan and underlined, then resets the attributes.
void print_link(std::string_view url) { print_out("  \x1b[36m\x1b[4m{}\x1b[0m\n", url); }

void print_billing_configured() {
  write_out("\x1b[32m\u2713\x1b[0m Billing configured\n");
  write_out("\n");
}

// The guided set-up after a code that needs the user: the billing page, then a recheck.
// True when the recheck found billing configured.
asio::awaitable<CliResult<bool>> guide_billing_setup(const apis::ClientConfiguration& config,
                                                     const std::string& user_id,
                                                     const models::BillingCheckResponse& answer,
                                                     EnterWaits& enter) {
  // The message of the failed first check, when present, is escaped and shown in yellow above the
  // page link.
  if (answer.message) {
    write_out("\n");
    print_out("\x1b[33m{}\x1b[0m\n", escaped(*answer.message));
  }
  const std::string page = fmt::format("{}/settings/billing", console_url());
  write_out("\n");
  write_out("Configure billing at:\n");
  print_link(page);
  write_out("\n");
  write_out("Press \x1b[1mEnter\x1b[0m to open in browser...\n");
  // The wait comes before the browser opens, so the user can still read or copy the printed link.
  co_await wait_for_enter(enter);
  co_await open_in_browser(page);
  write_out("\n");
  write_out("Press \x1b[1mEnter\x1b[0m when billing setup is complete...\n");
  co_await wait_for_enter(enter);

  // The recheck runs only after the second Enter, and an error from it ends the whole onboarding,
  // not just this round.
  auto recheck = co_await check_billing(config, user_id);
  if (!recheck) co_return Err{std::move(recheck).error()};
  if (recheck->code == models::BillingCheckCode::Ok) {
    print_billing_configured();
    co_return true;
  }
  // On any code other than Ok, the recheck's own message is shown and the user confirms again.
  // Returning false then makes ensure_billing start over with a fresh first check.
  if (recheck->message) print_out("\x1b[33m{}\x1b[0m\n", escaped(*recheck->message));
  write_out("\n");
  write_out(
      "Billing setup incomplete. Press \x1b[1mEnter\x1b[0m to try again, or Ctrl+C to exit.\n");
  co_await wait_for_enter(enter);
  co_return false;
}

// Leaves only when billing is configured or a check fails; Ctrl-C ends the process.
asio::awaitable<CliResult<Unit>> ensure_billing(const apis::ClientConfiguration& config,
                                                const std::string& user_id, EnterWaits& enter) {
  using models::BillingCheckCode;
  // Every round begins with a new check, so a code that changed while the user was on the billing
  // page is seen here.
  for (;;) {
    auto first = co_await check_billing(config, user_id);
    if (!first) co_return Err{std::move(first).error()};
    if (first->code == BillingCheckCode::Ok) co_return Unit{};

    if (first->code == BillingCheckCode::PaymentMethodPending) {
      write_out("Your payment method is being verified. This may take a few moments...\n");
      // Starting at PaymentMethodPending makes the loop below poll at least once. There is no
      // limit on the number of polls.
      std::optional<BillingCheckCode> code = BillingCheckCode::PaymentMethodPending;
      while (code == BillingCheckCode::PaymentMethodPending) {
        co_await pause(kBillingPause);
        auto again = co_await check_billing(config, user_id);
        if (!again) co_return Err{std::move(again).error()};
        code = again->code;
      }
      if (code == BillingCheckCode::Ok) {
        print_billing_configured();
        co_return Unit{};
      }
      continue;  // another answer: a new first check decides, its message unseen here
    }

    // Any code other than Ok or PaymentMethodPending leads to the guided page. A false result,
    // meaning the recheck was not Ok, repeats the loop.
    auto configured = co_await guide_billing_setup(config, user_id, *first, enter);
    if (!configured) co_return Err{std::move(configured).error()};
    if (*configured) co_return Unit{};
  }
}

// The accepted key with the configuration and projects obtained through it, so onboarding does not
// list the projects a second time.
struct ValidatedKey {
  std::string key;
  apis::ClientConfiguration configuration;
  std::vector<models::ProjectModel> projects;
};

// The answered prompt shows the key as the profile summary does, never as typed.
std::string masked_typed_key(std::string_view typed) {
  // Trims before masking. An answer of only blanks is shown as nothing rather than as "****".
  const std::string key = trim_to_option(std::string(typed), std::nullopt).value_or("");
  return key.empty() ? std::string() : mask_key(key);
}

// Asks until the service accepts a key; the reason of a refusal goes to the debug log only.
asio::awaitable<CliResult<ValidatedKey>> ask_for_valid_key() {
  for (;;) {
    // The third field formats the answer shown once the prompt is answered, so the key never
    // appears as typed.
    TextOptions input{"Enter your API key", std::nullopt, masked_typed_key};
    auto typed = co_await prompt_text(std::move(input));
    if (!typed) co_return Err{CliError::context("Failed to read API key", typed.error())};
    // The prompt takes no empty answer: ask again at once, as it would itself.
    if (typed->empty()) continue;
    // This trimmed key is both the one validated and the one returned in the account.
    const std::string key = trim_to_option(std::move(*typed), std::nullopt).value_or("");
    write_out("\n");
    if (key.empty()) {
      write_out("API key cannot be empty. Please try again.\n");
      write_out("\n");
      continue;
    }
    // A configuration error ends onboarding instead of asking again. Only a refusal from the
    // projects call repeats the question.
    auto configuration = api_configuration_for_key(key);
    if (!configuration) co_return Err{std::move(configuration).error()};
    // Listing projects serves as the validation. Any error from this call, whatever its kind, is
    // reported to the user as an invalid key.
    auto projects = co_await apis::get_projects_v2_projects_get(*configuration);
    if (!projects) {
      log::debug(kLogTarget, "API key validation failed: {}", apis::debug_text(projects.error()));
      write_out("\n");
      write_out("Invalid API key. Please check your key and try again.\n");
      write_out("\n");
      continue;
    }
    co_return ValidatedKey{key, std::move(configuration).value(), std::move(projects).value()};
  }
}

// The result points into the caller's vector and stays valid only as long as that vector lives
// unchanged.
asio::awaitable<CliResult<const models::ProjectModel*>> choose_onboarded_project(
    const std::vector<models::ProjectModel>& projects) {
  // A lone project is used without asking; it is only announced with its name and QID.
  if (projects.size() == 1) {
    print_out("Using project: {} ({})\n", escaped(projects[0].name), escaped(projects[0].qid));
    write_out("\n");
    co_return &projects[0];
  }
  SelectOptions picker{"Select project", format_project_choices(projects)};
  auto chosen = co_await prompt_select(std::move(picker));
  if (!chosen) co_return Err{CliError::context("Failed to get user selection", chosen.error())};
  write_out("\n");
  // at() throws on an index outside the list rather than reading past it.
  co_return &projects.at(*chosen);
}

}  // namespace

// Order matters: the key first, since every later call uses its configuration, then the user id
// that billing needs, then billing, and only then the project.
asio::awaitable<CliResult<OnboardedAccount>> onboard_account() {
  EnterWaits enter;
  const std::string keys_page = fmt::format("{}/account/api-keys", console_url());
  write_out("Get your API key at:\n");
  print_link(keys_page);
  write_out("\n");
  write_out("Press \x1b[1mEnter\x1b[0m to open in browser...\n");
  // The same EnterWaits is handed to the billing steps, so an input that ended here already makes
  // their waits timed pauses.
  co_await wait_for_enter(enter);
  co_await open_in_browser(keys_page);
  write_out("\n");

  auto valid = co_await ask_for_valid_key();
  if (!valid) co_return Err{std::move(valid).error()};
  // An account without projects is refused before billing is checked.
  if (valid->projects.empty()) {
    co_return cli_error("No projects found for this account. Please create a project first.");
  }
  auto me = co_await apis::get_me_v2_me_get(valid->configuration);
  if (!me) {
    co_return cli_error(fmt::format("Failed to get user info: {}", apis::debug_text(me.error())));
  }
  auto billing = co_await ensure_billing(valid->configuration, me->id, enter);
  if (!billing) co_return Err{std::move(billing).error()};

  auto project = co_await choose_onboarded_project(valid->projects);
  if (!project) co_return Err{std::move(project).error()};
  // The strings are copied out of valid->projects, which the project pointer refers to, before
  // valid goes out of scope.
  co_return OnboardedAccount{valid->key, (*project)->qid, (*project)->name};
}

}  // namespace corv
