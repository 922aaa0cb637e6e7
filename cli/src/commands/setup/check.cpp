/*
 * Reports whether setup is complete. The API key and project come from CORVANE_API_KEY and
 * CORVANE_PROJECT, or from the active profile. The key is checked by fetching the user, the
 * project by finding it in the account's project list, and billing through check_billing. The
 * project and billing checks reuse the configuration and user id from a passing key check, so
 * without one they report an error or are skipped. Each check fills one line of Checks, and the
 * summary prints the status word of each line.
 */
#include "commands/setup/check.hpp"

#include <fmt/core.h>

#include <optional>

#include "api/client.hpp"
#include "apis/profile_api.hpp"
#include "apis/projects_api.hpp"
#include "cli/text_helpers.hpp"
#include "commands/setup/billing.hpp"
#include "commands/setup/profiles.hpp"
#include "config/config.hpp"
#include "util/env.hpp"
#include "util/output.hpp"
#include "text/text_forms.hpp"

namespace corv {

namespace {

// Each check's report line: the summary shows only its status word.
struct Checks {
  std::string api_key;
  std::string project;
  std::string billing;
};

// Only 401 and 403 mark the key invalid; every other failure reads as an error.
bool unauthorized(uint16_t status) { return status == 401 || status == 403; }

}  // namespace

asio::awaitable<CliResult<int>> run_setup_check() {
  auto key_var = env_var("CORVANE_API_KEY");
  auto project_var = env_var("CORVANE_PROJECT");

  // With both variables set the file is not read at all, so a broken file cannot matter.
  std::optional<Profile> profile;
  std::optional<std::string> config_note;
  // The profile is loaded only when a variable is missing.
  if (!key_var || !project_var) {
    auto active = active_profile();
    if (active) {
      profile = std::move(*active);
    } else {
      // A profile that fails to load becomes a note printed after the summary, not a failed
      // command.
      config_note = active.error().message();
    }
  }
  // A variable that is set hides the profile, even when blank.
  auto setting = [&](std::optional<std::string> variable, const std::string Profile::*field) {
    std::optional<std::string_view> fallback;
    if (!variable && profile) fallback = (*profile).*field;
    return trim_to_option(std::move(variable), fallback);
  };
  const auto key = setting(std::move(key_var), &Profile::api_key);
  const auto project = setting(std::move(project_var), &Profile::project_id);

  Checks checks;
  std::optional<apis::ClientConfiguration> configuration;
  std::optional<models::MeResponse> me;
  if (!key) {
    checks.api_key = "- API key: missing";
  } else if (auto built = api_configuration_for_key(*key); !built) {
    checks.api_key = fmt::format("- API key: error ({})", built.error().message());
  } else {
    configuration.emplace(std::move(built).value());
    auto user = co_await apis::get_me_v2_me_get(*configuration);
    if (user) {
      checks.api_key = "- API key: ok";
      me = std::move(user).value();
    } else {
      const auto* response = user.error().response_error();
      // No response error means the request never got an HTTP answer, which is reported as error
      // rather than invalid.
      const bool invalid = response != nullptr && unauthorized(response->status);
      checks.api_key = fmt::format("- API key: {} ({})", invalid ? "invalid" : "error",
                                   api_error_text(user.error()));
    }
  }

  if (!project) {
    checks.project = "- Project: missing";
  } else if (!me) {
    checks.project = "- Project: error (requires valid API key)";
  } else if (auto projects = co_await apis::get_projects_v2_projects_get(*configuration);
             !projects) {
    checks.project = fmt::format("- Project: error ({})", api_error_text(projects.error()));
  } else if (find_project(*projects, *project) == nullptr) {
    checks.project = fmt::format("- Project: invalid ({} not found for this account)", *project);
  } else {
    checks.project = "- Project: ok";
  }

  if (!me) {
    checks.billing = "- Billing: skipped (requires valid API key)";
  } else if (auto billing = co_await check_billing(*configuration, me->id); !billing) {
    checks.billing = fmt::format("- Billing: error ({})", billing.error().message());
  } else if (billing->code == models::BillingCheckCode::Ok) {
    checks.billing = "- Billing: ok";
  } else {
    // The reason is the code's wire text, followed by the service message only when that message
    // is not blank, with control characters escaped.
    std::string reason(models::wire_text(billing->code));
    if (auto message = trim_to_option(billing->message, std::nullopt)) {
      reason += ": ";
      append_controls_escaped(reason, *message);
    }
    checks.billing = fmt::format("- Billing: not_configured ({})", reason);
  }

  const std::string_view key_word = status_word(checks.api_key);
  const std::string_view project_word = status_word(checks.project);
  const std::string_view billing_word = status_word(checks.billing);
  // The result is ready only when all three words are exactly ok; skipped or missing counts as not
  // ready.
  const bool ready = key_word == "ok" && project_word == "ok" && billing_word == "ok";
  print_out("Setup check: {} (api_key={}, project={}, billing={})\n", ready ? "READY" : "NOT READY",
            key_word, project_word, billing_word);
  if (config_note) print_out("Config note: {}\n", *config_note);
  // The exit code is 0 when ready and 1 when not; an error return is left for failures outside the
  // checks.
  co_return ready ? 0 : 1;
}

}  // namespace corv
