// The pure parts of the operation frame and the HTTP engine: form encoding, query pairs, path
// parameters, content-type classification, the checks done before sending, and the redaction of
// trace lines.

#include "apis/frame.hpp"

#include <gtest/gtest.h>

#include "apis/engine/trace.hpp"
#include "apis/http_client.hpp"

namespace corv::apis {
namespace {

TEST(FormEncode, KeepsUnreservedBytesAndEncodesTheRest) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"abcXYZ019", "abcXYZ019"},
      {"*-._", "*-._"},
      {"a b/c", "a+b%2Fc"},
      {"~", "%7E"},  // kept by curl's escaper, not by the form serializer
      {"\"abc\"", "%22abc%22"},
      {"a&b=c?d#e%f+g", "a%26b%3Dc%3Fd%23e%25f%2Bg"},
      {"é", "%C3%A9"},
      {std::string("\0\x7f\xff", 3), "%00%7F%FF"},
      {"", ""},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(form_encode(text), expected) << text;
  }
}

TEST(Query, WritesPresentParametersInOrder) {
  Query query;
  query.add_cursor("next_cursor", json::Value("abc"));
  query.add("sort_by", std::optional<std::string>());
  query.add("sort_dir", std::optional(SortDirection::desc));
  query.add_required("project", "my project");
  query.add("status_in", std::optional<std::vector<std::string>>({"a", "b"}));
  query.add("order_type_in", std::optional<std::vector<std::string>>(std::vector<std::string>{}));
  query.add("limit", std::optional<std::int32_t>(-5));
  EXPECT_EQ(query.text(),
            "?next_cursor=%22abc%22&sort_dir=desc&project=my+project&status_in=a&status_in=b"
            "&limit=-5");
}

TEST(Query, NothingGivenMeansNoQuestionMark) {
  Query query;
  query.add("name", std::optional<std::string>());
  query.add_cursor("next_cursor", std::nullopt);
  EXPECT_EQ(query.text(), "");
}

TEST(Query, CursorIsCompactJson) {
  auto cursor = json::parse_value(R"( {"b": [1, 2], "a": null} )");
  ASSERT_TRUE(cursor);
  Query query;
  query.add_cursor("next_cursor", *cursor);
  EXPECT_EQ(query.text(), "?next_cursor=%7B%22a%22%3Anull%2C%22b%22%3A%5B1%2C2%5D%7D");
}

TEST(PathParameter, RefusesDotSegments) {
  EXPECT_EQ(path_parameter("."), std::nullopt);
  EXPECT_EQ(path_parameter(".."), std::nullopt);
  EXPECT_EQ(path_parameter("..."), "...");
  EXPECT_EQ(path_parameter("a b/c"), "a+b%2Fc");
  EXPECT_EQ(path_parameter("../x"), "..%2Fx");
}

TEST(ClassifyContentType, Table) {
  using K = ContentType::Kind;
  const std::vector<std::pair<std::string, ContentType>> cases = {
      {"application/json", {K::Json, ""}},
      {"application/json; charset=utf-8", {K::Json, ""}},
      {"application/problem+json", {K::Json, ""}},
      {"application/xml", {K::Unsupported, "application/xml"}},
      {"Application/json", {K::Unsupported, "Application/json"}},
      {"application", {K::Unsupported, "application"}},  // 11 bytes, no json
      {"applicationjson", {K::Json, ""}},
      {"text/plain", {K::Text, ""}},
      {"text/plain; charset=utf-8", {K::Text, ""}},
      {"text/plainly", {K::Text, ""}},
      {"text/plai", {K::Unsupported, "text/plai"}},
      {"text/html", {K::Unsupported, "text/html"}},
      {" application/json", {K::Unsupported, " application/json"}},
      {"application/octet-stream", {K::Unsupported, "application/octet-stream"}},
      {"", {K::Unsupported, ""}},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(classify_content_type(text), expected) << text;
  }
}

TEST(SortDirection, Texts) {
  EXPECT_EQ(sort_direction_text(SortDirection::asc), "asc");
  EXPECT_EQ(sort_direction_text(SortDirection::desc), "desc");
}

TEST(CheckHeader, RefusesControlCharactersButTab) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"Bearer abc", true}, {"a\tb", true},  {"", true},      {"\x7e", true},
      {"\xc3\xa9", true},   {"a\nb", false}, {"a\rb", false}, {"a\x01", false},
      {"\x08", false},      {"\x1f", false}, {"\x7f", false}, {std::string(1, '\0'), false},
  };
  for (const auto& [value, accepted] : cases) {
    const auto problem = check_header({"authorization", value, true});
    EXPECT_EQ(!problem, accepted) << testing::PrintToString(value);
    // The value may be a secret: the refusal names the header only.
    if (problem) EXPECT_EQ(problem->message, "invalid HTTP header value for authorization");
  }
  EXPECT_TRUE(check_header({"bad name", "x", false}));
  EXPECT_TRUE(check_header({"", "x", false}));
}

TEST(CheckUrl, OnlyExplicitHttpAndHttps) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"https://api.example.com/v2/me", true},
      {"http://127.0.0.1:8080/v2/me", true},
      {"HTTPS://api.example.com", true},
      {"api.example.com/v2/me", false},
      {"127.0.0.1:8080/v2/me", false},
      {"ftp://example.com/x", false},
      {"file:///etc/passwd", false},
      {"/v2/me", false},
      {"", false},
  };
  for (const auto& [url, accepted] : cases) {
    EXPECT_EQ(!check_url(url), accepted) << url;
  }
}

TEST(TraceRedaction, HidesAuthorizationAndSensitiveHeaders) {
  const std::string block =
      "GET /v2/me HTTP/1.1\r\nHost: h\r\nuser-agent: corv/0.1.0\r\n"
      "authorization: Bearer s3cret\r\nX-Token: t0ken\r\nProxy-Authorization: Basic p\r\n\r\n";
  const auto lines = engine::redacted_header_lines(block, {"x-token"});
  const std::vector<std::string> expected = {
      "GET /v2/me HTTP/1.1",    "Host: h",
      "user-agent: corv/0.1.0", "authorization: [redacted]",
      "X-Token: [redacted]",    "Proxy-Authorization: [redacted]",
  };
  EXPECT_EQ(lines, expected);
}

TEST(TraceRedaction, HidesCredentialsInUrls) {
  const std::pair<std::string, std::string> cases[] = {
      {"Uses proxy env variable http_proxy == 'http://bob:pa@ss@proxy:3128'",
       "Uses proxy env variable http_proxy == 'http://[redacted]@proxy:3128'"},
      {"Connected to proxy (10.0.0.1) port 3128", "Connected to proxy (10.0.0.1) port 3128"},
      {"a http://u@h/x and https://h2/p?q=a@b", "a http://[redacted]@h/x and https://h2/p?q=a@b"},
      {"ends with scheme://", "ends with scheme://"},
      {"Unsupported proxy syntax in 'http://alice:S3cretPw@127.0.0.1:99999'",
       "Unsupported proxy syntax in 'http://[redacted]@127.0.0.1:99999'"},
      {"Uses proxy env variable http_proxy == 'alice:S3cretPw@host:3128'",
       "Uses proxy env variable http_proxy == '[redacted]@host:3128'"},
      {"proxy http://alice:S3c/ret@Pw@host:1/path failed",
       "proxy http://[redacted]@host:1/path failed"},
      {"user@host:1", "[redacted]@host:1"},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(engine::redact_url_credentials(text), expected) << text;
  }
}

TEST(HttpClient, MissingLibraryIsAnErrorNotACrash) {
  auto client = HttpClient::create_with_library("libcurl-that-does-not-exist.so.4");
  ASSERT_FALSE(client);
  EXPECT_NE(client.error().message.find("libcurl-that-does-not-exist.so.4"), std::string::npos);
}

}  // namespace
}  // namespace corv::apis
