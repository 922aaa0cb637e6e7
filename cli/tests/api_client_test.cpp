// Building the service client from the configuration.

#include <gtest/gtest.h>

#include "api/client.hpp"
#include "apis/endpoint_errors.hpp"
#include "config/endpoints.hpp"
#include "environment.hpp"
#include "temp_dir.hpp"

namespace corv {
namespace {

using corv::testing::Environment;
using corv::testing::TempDir;

// The API key is checked before the project. With an empty config folder and no variables set, the
// key message comes first. Once the key is set, the project message follows. Both come back
// exactly as resolution wrote them.
TEST(CreateApiClient, ResolutionFailureComesFirstAndUnchanged) {
  Environment env;
  TempDir dir;
  // Pointing XDG_CONFIG_HOME at an empty folder means no real config file on the machine can
  // supply any value.
  Environment::set("XDG_CONFIG_HOME", dir.path());
  auto client = create_api_client();
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error().message(), "CORVANE_API_KEY not set. Run `cv setup` to configure.");
  Environment::set("CORVANE_API_KEY", "k");
  client = create_api_client();
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error().message(), "CORVANE_PROJECT not set. Run `cv setup` to configure.");
}

TEST(CreateApiClient, FillsTheConfigurationFromTheResolvedValues) {
  Environment env;
  TempDir dir;
  Environment::set("XDG_CONFIG_HOME", dir.path());
  Environment::set("CORVANE_API_KEY", "key-1");
  Environment::set("CORVANE_PROJECT", "proj_1");
  // The resolved URL goes into base_path unchanged, so the trailing slash is kept.
  Environment::set("CORVANE_API_URL", "http://127.0.0.1:9/");  // kept with its slash
  auto client = create_api_client();
  ASSERT_TRUE(client) << client.error().message();
  const apis::ClientConfiguration& c = client->configuration;
  EXPECT_EQ(c.base_path, "http://127.0.0.1:9/");
  EXPECT_EQ(c.user_agent, "corv/0.1.0");
  EXPECT_EQ(c.bearer_access_token, "key-1");
  // Only bearer authentication is filled in. Basic auth, OAuth and API key auth stay empty.
  EXPECT_FALSE(c.basic_auth || c.oauth_access_token || c.api_key);
  EXPECT_EQ(client->project_id, "proj_1");
}

TEST(ApiConfigurationForKey, UsesTheResolvedUrlAndTheKeyAsGiven) {
  Environment env;
  TempDir dir;
  Environment::set("XDG_CONFIG_HOME", dir.path());
  // An empty key is accepted. With no URL set, the default URL is used.
  auto fallback = api_configuration_for_key("");
  ASSERT_TRUE(fallback);
  EXPECT_EQ(fallback->base_path, kDefaultApiUrl);
  EXPECT_EQ(fallback->bearer_access_token, "");  // present and empty
  // A URL explicitly set to the empty string is used as it is, rather than falling back to
  // kDefaultApiUrl.
  Environment::set("CORVANE_API_URL", "");
  auto empty = api_configuration_for_key("key-2");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->base_path, "");
  EXPECT_EQ(empty->bearer_access_token, "key-2");
  EXPECT_EQ(empty->user_agent, "corv/0.1.0");
}

// For a response error, api_error_text gives only the status. For a transport error, it gives the
// message after "error in curl: ". to_cli_error instead carries a structured debug-style text and
// attaches no cause.
TEST(ApiErrorText, StatusAloneForAResponseElseTheDisplayText) {
  using E = apis::GetMeV2MeGetError;
  const auto response = apis::ApiError<E>::response(500, "oops", std::nullopt);
  EXPECT_EQ(api_error_text(response), "HTTP 500 from API");
  EXPECT_EQ(to_cli_error(response).message(),
            R"(ResponseError(ResponseContent { status: 500, content: "oops", entity: None }))");
  const auto transport = apis::ApiError<E>::transport("Failed to connect");
  EXPECT_EQ(api_error_text(transport), "error in curl: Failed to connect");
  EXPECT_EQ(to_cli_error(transport).message(),
            R"(Transport(TransportError { message: "Failed to connect" }))");
  EXPECT_EQ(to_cli_error(transport).cause(), nullptr);
}

}  // namespace
}  // namespace corv
