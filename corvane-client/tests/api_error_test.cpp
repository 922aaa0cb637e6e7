// The client error's texts: error bodies read into the endpoint types, debug forms, display
// texts and reason phrases.

#include "apis/api_error.hpp"

#include <gtest/gtest.h>

#include "apis/endpoint_errors.hpp"
#include "json/decode.hpp"
#include "models/models.hpp"

namespace corv::apis {
namespace {

// Builds the debug text of a response error for endpoint error type E. It parses the entity from
// the same body that the error then keeps as its content.
template <class E>
std::string response_debug(std::uint16_t status, std::string body) {
  // Parsed before the next line, which moves body away into the error.
  auto entity = E::from_body(body);
  return debug_text(ApiError<E>::response(status, std::move(body), std::move(entity)));
}

TEST(ApiError, ErrorBodiesToDebugForm) {
  struct Case {
    // A response_debug instantiation, so each case picks its own endpoint error type.
    std::string (*render)(std::uint16_t, std::string);
    std::uint16_t status;
    std::string body;
    std::string expected;
  };
  // The entity depends on E and on the body's shape, not on the status. "{}" reads as Status422
  // for the bids error even at 500, but as UnknownValue for the me error, and a body that is not
  // JSON gives None. A bare array is read by position, so [[{...}]] fills detail. A loc of 1.5 is
  // not an integer, so the validation read drops to UnknownValue. UnknownValue objects print their
  // keys in byte order: "B" before "a" before "z".
  const std::vector<Case> cases = {
      {response_debug<GetBidsV2SpotBidsGetError>, 404, R"({"detail":"Not Found"})",
       R"(ResponseError(ResponseContent { status: 404, content: "{\"detail\":\"Not Found\"}", )"
       R"(entity: Some(UnknownValue(Object {"detail": String("Not Found")})) }))"},
      {response_debug<GetBidsV2SpotBidsGetError>, 422,
       R"({"detail":[{"loc":["query","limit",0],"msg":"bad \"limit\"","type":"value_error"}]})",
       R"(ResponseError(ResponseContent { status: 422, content: "{\"detail\":[{\"loc\":)"
       R"([\"query\",\"limit\",0],\"msg\":\"bad \\\"limit\\\"\",\"type\":\"value_error\"}]}", )"
       R"(entity: Some(Status422(HttpValidationError { detail: Some([ValidationError { )"
       R"(loc: [String("query"), String("limit"), Integer(0)], msg: "bad \"limit\"", )"
       R"(type: "value_error" }]) })) }))"},
      {response_debug<GetBidsV2SpotBidsGetError>, 500, "{}",
       R"(ResponseError(ResponseContent { status: 500, content: "{}", )"
       R"(entity: Some(Status422(HttpValidationError { detail: None })) }))"},
      {response_debug<GetMeV2MeGetError>, 500, "{}",
       R"(ResponseError(ResponseContent { status: 500, content: "{}", )"
       R"(entity: Some(UnknownValue(Object {})) }))"},
      {response_debug<GetMeV2MeGetError>, 502, "<html>\n<b>Bad</b></html>",
       R"(ResponseError(ResponseContent { status: 502, content: "<html>\n<b>Bad</b></html>", )"
       R"(entity: None }))"},
      // A repeated detail is refused as a validation error; the value keeps the last one.
      {response_debug<CreateBidV2SpotBidsPostError>, 422, R"({"detail":null,"detail":"x"})",
       R"(ResponseError(ResponseContent { status: 422, content: "{\"detail\":null,\"detail\":)"
       R"(\"x\"}", entity: Some(UnknownValue(Object {"detail": String("x")})) }))"},
      // Keys in byte order; every kind of value.
      {response_debug<GetProjectsV2ProjectsGetError>, 400,
       R"({"z":[1,-2.5,1e3,true,null],"a":{"b":false},"B":"\t\u0001"})",
       R"(ResponseError(ResponseContent { status: 400, content: "{\"z\":[1,-2.5,1e3,true,null],)"
       R"(\"a\":{\"b\":false},\"B\":\"\\t\\u0001\"}", entity: Some(UnknownValue(Object {)"
       R"("B": String("\t\u{1}"), "a": Object {"b": Bool(false)}, "z": Array [Number(1), )"
       R"(Number(-2.5), Number(1000.0), Bool(true), Null]})) }))"},
      {response_debug<GetSshKeysV2SshKeysGetError>, 422, R"([[{"loc":[1],"msg":"m","type":"t"}]])",
       R"(ResponseError(ResponseContent { status: 422, content: "[[{\"loc\":[1],\"msg\":\"m\",)"
       R"(\"type\":\"t\"}]]", entity: Some(Status422(HttpValidationError { detail: )"
       R"(Some([ValidationError { loc: [Integer(1)], msg: "m", type: "t" }]) })) }))"},
      {response_debug<GetSshKeysV2SshKeysGetError>, 422,
       R"({"detail":[{"loc":[1.5],"msg":"m","type":"t"}]})",
       R"(ResponseError(ResponseContent { status: 422, content: "{\"detail\":[{\"loc\":[1.5],)"
       R"(\"msg\":\"m\",\"type\":\"t\"}]}", entity: Some(UnknownValue(Object {"detail": )"
       R"(Array [Object {"loc": Array [Number(1.5)], "msg": String("m"), )"
       R"("type": String("t")}]})) }))"},
      {response_debug<GetSshKeysV2SshKeysGetError>, 400, "[]",
       R"(ResponseError(ResponseContent { status: 400, content: "[]", )"
       R"(entity: Some(UnknownValue(Array [])) }))"},
  };
  // Streams the body on failure, to tell which case broke.
  for (const Case& c : cases) EXPECT_EQ(c.render(c.status, c.body), c.expected) << c.body;
}

TEST(ApiError, DisplayAndCause) {
  using Error = ApiError<GetMeV2MeGetError>;
  // The display text is "error in response: " plus the status text. 499 has no reason phrase, so
  // the fallback appears.
  EXPECT_EQ(client_error_text(Error::response(404, "", std::nullopt)),
            "error in response: status code 404 Not Found");
  EXPECT_EQ(client_error_text(Error::response(499, "", std::nullopt)),
            "error in response: status code 499 <unknown status code>");
  // A response error yields no cause text.
  EXPECT_FALSE(cause_text(Error::response(401, "", std::nullopt)));
  // Checks only the 44-character prefix, which ends with the status.
  EXPECT_EQ(debug_text(Error::response(401, "x", std::nullopt)).substr(0, 44),
            "ResponseError(ResponseContent { status: 401,");

  auto decoded = json::decode<models::MeResponse>(R"({"id":"1"})");
  ASSERT_FALSE(decoded);
  // The wrapped error keeps message, line and column. The debug form shows all three, the display
  // adds "error in json: " and the position, and the cause is the message with the position alone.
  const Error decode = Error::decode(decoded.error());
  EXPECT_EQ(debug_text(decode), R"(Decode(Error("missing field `qid`", line: 1, column: 10)))");
  EXPECT_EQ(client_error_text(decode), "error in json: missing field `qid` at line 1 column 10");
  EXPECT_EQ(cause_text(decode), "missing field `qid` at line 1 column 10");

  // Built from a message only, so line and column are 0, and the display text then leaves the
  // position out.
  const Error plain = Error::decode(
      json::Error{"Received `text/plain` content type response that cannot be converted to "
                  "`models::MeResponse`"});
  EXPECT_EQ(debug_text(plain),
            "Decode(Error(\"Received `text/plain` content type response that cannot be converted "
            "to `models::MeResponse`\", line: 0, column: 0))");
  EXPECT_EQ(client_error_text(plain),
            "error in json: Received `text/plain` content type response that cannot be "
            "converted to `models::MeResponse`");

  // Transport errors display behind "error in curl: " and debug as a TransportError holding the
  // message.
  const Error transport = Error::transport("Could not resolve host: api.example");
  EXPECT_EQ(client_error_text(transport), "error in curl: Could not resolve host: api.example");
  EXPECT_EQ(debug_text(transport),
            R"(Transport(TransportError { message: "Could not resolve host: api.example" }))");
}

TEST(ApiError, ReasonPhrases) {
  // Phrases have gaps within each hundred. 418 and 451 have one, while 419, 509 and 599 fall back
  // to "<unknown status code>".
  const std::vector<std::pair<std::uint16_t, std::string>> cases = {
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {418, "I'm a teapot"},
      {419, "<unknown status code>"},
      {422, "Unprocessable Entity"},
      {429, "Too Many Requests"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {505, "HTTP Version Not Supported"},
      {509, "<unknown status code>"},
      {511, "Network Authentication Required"},
      {599, "<unknown status code>"},
  };
  for (const auto& [status, phrase] : cases) {
    EXPECT_EQ(status_code_text(status), fmt::format("status code {} {}", status, phrase));
  }
}

}  // namespace
}  // namespace corv::apis
