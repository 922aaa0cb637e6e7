// Failure texts and positions of the record reader, one table per group of rules.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

#include "json/debug_form.hpp"
#include "json/decode.hpp"
#include "json/decode_impl.hpp"
#include "json/value.hpp"
#include "models/models.hpp"

namespace corv::json {
namespace {

using namespace corv::models;

template <class T>
std::string outcome(std::string_view body) {
  auto result = decode<T>(body);
  return result ? "ok" : display_text(result.error());
}

struct Case {
  std::string (*read)(std::string_view);
  std::string body;
  std::string expected;
};

void run_table(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    EXPECT_EQ(c.read(c.body), c.expected) << "body: " << c.body;
  }
}

TEST(RecordReader, Keys) {
  run_table({
      {outcome<MeResponse>, R"({"id":5})",
       "invalid type: integer `5`, expected a string at line 1 column 7"},
      {outcome<ProjectModel>, R"({"qid":"a","qid":"b","name":"n","created_at":"c"})",
       "duplicate field `qid` at line 1 column 16"},
      // Any order, unknown keys between: each key finds its field, a repeat after the last one
      // is still caught.
      {outcome<ProjectModel>, R"({"created_at":"c","x":1,"name":"n","qid":"a"})", "ok"},
      {outcome<ProjectModel>, R"({"name":"n","created_at":"c","qid":"a","name":"m"})",
       "duplicate field `name` at line 1 column 45"},
      // Whitespace after the repeated key is consumed before the position is taken.
      {outcome<ProjectModel>, R"({"qid":"a","qid" :"b"})",
       "duplicate field `qid` at line 1 column 17"},
      {outcome<ProjectModel>, R"({"qid":"a"})", "missing field `name` at line 1 column 11"},
      {outcome<ProjectModel>, "{\"qid\":\"a\"\n}", "missing field `name` at line 2 column 1"},
      {outcome<ProjectModel>, R"({"q\u0069d":"a","name":"n","created_at":"c"})", "ok"},
      {outcome<ProjectModel>, R"({"QID":"a","name":"n","created_at":"c"})",
       "missing field `qid` at line 1 column 39"},
      {outcome<ProjectModel>,
       R"({"extra":{"a":[1,null,{"b":[]}]},"extra":2,"qid":"a","name":"n","created_at":"c"})",
       "ok"},
      {outcome<ProjectModel>, R"({"qid":"a",})", "trailing comma at line 1 column 12"},
      {outcome<ProjectModel>, R"({"qid":"a" "name":"n"})",
       "expected `,` or `}` at line 1 column 12"},
      {outcome<ProjectModel>, R"({qid:"a"})", "key must be a string at line 1 column 2"},
      {outcome<ProjectModel>, R"({"qid" "a"})", "expected `:` at line 1 column 8"},
      {outcome<ProjectModel>, R"({"qid":"a")", "EOF while parsing an object at line 1 column 10"},
      {outcome<InstanceModel>, R"({"qid":"q","project":"p"})",
       "missing field `name` at line 1 column 25"},
  });
}

TEST(RecordReader, NullAbsentAndWrongTypePerKind) {
  // MeResponse: required texts id, qid, email, organization_id; optional user_name.
  const std::string base = R"("id":"i","qid":"q","email":"e","organization_id":"o")";
  run_table({
      {outcome<MeResponse>, "{" + base + "}", "ok"},
      {outcome<MeResponse>, "{" + base + R"(,"user_name":null})", "ok"},
      {outcome<MeResponse>, "{" + base + R"(,"user_name":5})",
       "invalid type: integer `5`, expected a string at line 1 column 67"},
      {outcome<MeResponse>, R"({"id":null})",
       "invalid type: null, expected a string at line 1 column 10"},
      {outcome<MeResponse>, R"({"id":true})",
       "invalid type: boolean `true`, expected a string at line 1 column 10"},
      {outcome<MeResponse>, R"({"id":[1]})",
       "invalid type: sequence, expected a string at line 1 column 6"},
      {outcome<MeResponse>, R"({"id":{"a":1}})",
       "invalid type: map, expected a string at line 1 column 6"},
      // Lists: null and wrong types fail; an empty array is an empty list.
      {outcome<TeammateResponse>, R"({"id":"i","qid":"q","project_ids":[]})", "ok"},
      {outcome<TeammateResponse>, R"({"id":"i","qid":"q"})",
       "missing field `project_ids` at line 1 column 20"},
      {outcome<TeammateResponse>, R"({"id":"i","qid":"q","project_ids":null})",
       "invalid type: null, expected a sequence at line 1 column 38"},
      {outcome<TeammateResponse>, R"({"id":"i","qid":"q","project_ids":["a",1]})",
       "invalid type: integer `1`, expected a string at line 1 column 40"},
      {outcome<TeammateResponse>, R"({"id":"i","qid":"q","project_ids":["a",]})",
       "trailing comma at line 1 column 40"},
      // Booleans.
      {outcome<NewSshKeyModel>,
       R"({"qid":"q","name":"n","project":"p","public_key":"k","created_at":"c"})",
       "missing field `required` at line 1 column 70"},
      {outcome<NewSshKeyModel>, R"({"required":"true"})",
       "invalid type: string \"true\", expected a boolean at line 1 column 18"},
      {outcome<NewSshKeyModel>, R"({"required":null})",
       "invalid type: null, expected a boolean at line 1 column 16"},
      // Nested records.
      {outcome<BidModel>, R"({"launch_specification":null})",
       "invalid type: null, expected struct LaunchSpecificationModel at line 1 column 28"},
      {outcome<BidModel>, R"({"launch_specification":{}})",
       "missing field `volumes` at line 1 column 26"},
      {outcome<LaunchSpecificationModel>, R"({"volumes":[],"ssh_keys":[],"memory_gb":null})", "ok"},
      {outcome<LaunchSpecificationModel>, R"({"volumes":[],"ssh_keys":[],"memory_gb":"1"})",
       "invalid type: string \"1\", expected i32 at line 1 column 43"},
      {outcome<std::vector<ProjectModel>>, R"("x")",
       "invalid type: string \"x\", expected a sequence at line 1 column 3"},
      {outcome<MeResponse>, "7",
       "invalid type: integer `7`, expected struct MeResponse at line 1 column 1"},
  });
}

TEST(RecordReader, Integers) {
  const auto capacity = [](const std::string& value) {
    return R"({"qid":"q","instance_type":"t","region":"r","capacity":)" + value +
           R"(,"last_instance_price":"1","adjustable_memory":false})";
  };
  const auto read = [](std::string_view body) {
    auto result = decode<AuctionModel>(body);
    return result ? std::to_string(result->capacity) : result.error().message;
  };
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"2147483647", "2147483647"},
      {"-2147483648", "-2147483648"},
      {"0", "0"},
      {"-0", "0"},
      {"-1", "-1"},
      {"999999999", "999999999"},
      {"1000000000", "1000000000"},
      {"2147483648", "invalid value: integer `2147483648`, expected i32"},
      {"-2147483649", "invalid value: integer `-2147483649`, expected i32"},
      {"123456789012345678901234567890",
       "invalid value: integer `123456789012345678901234567890`, expected i32"},
      {"1.0", "invalid type: floating point `1.0`, expected i32"},
      {"1e3", "invalid type: floating point `1000.0`, expected i32"},
      {"-2.5E-1", "invalid type: floating point `-0.25`, expected i32"},
      {"1e400", "number out of range"},
      {"1e-400", "invalid type: floating point `0.0`, expected i32"},
      {"\"5\"", "invalid type: string \"5\", expected i32"},
      {"01", "invalid number"},
      {"-", "invalid number"},
      {"1.", "invalid number"},
      {"1e", "invalid number"},
      {"1.e5", "invalid number"},
  };
  for (const auto& [value, expected] : cases) {
    EXPECT_EQ(read(capacity(value)), expected) << value;
  }
  // A body that is only the number: nothing follows its last digit.
  const auto alone = [](std::string_view body) {
    auto result = decode<std::int32_t>(body);
    return result ? std::to_string(*result) : display_text(result.error());
  };
  const std::vector<std::pair<std::string, std::string>> bodies = {
      {"7", "7"},
      {"0", "0"},
      {"999999999", "999999999"},
      {"2147483648", "invalid value: integer `2147483648`, expected i32 at line 1 column 10"},
      {"01", "invalid number at line 1 column 2"},
      {"12.", "EOF while parsing a value at line 1 column 3"},
      {"12e", "EOF while parsing a value at line 1 column 3"},
      {"12 ", "12"},
      {"12x", "trailing characters at line 1 column 3"},
  };
  for (const auto& [body, expected] : bodies) EXPECT_EQ(alone(body), expected) << body;
  EXPECT_EQ(outcome<BidModel>(R"({"limit_price":2.5})"),
            "invalid type: floating point `2.5`, expected a string at line 1 column 18");
  EXPECT_EQ(outcome<BidModel>(R"({"limit_price":25})"),
            "invalid type: integer `25`, expected a string at line 1 column 17");
}

TEST(RecordReader, Enumerations) {
  const auto status = [](const std::string& value) {
    return outcome<BillingCheckResponse>(R"({"code":)" + value + "}");
  };
  run_table({
      {outcome<BillingCheckResponse>, R"({"code":"ok"})", "ok"},
      {outcome<BillingCheckResponse>, R"({"code":{"payment_method_pending":null}})", "ok"},
      {outcome<BillingCheckResponse>, R"(["card_required","text"])", "ok"},
  });
  EXPECT_EQ(status(R"("OK")"),
            "unknown variant `OK`, expected one of `ok`, `customer_not_found`, "
            "`billing_address_missing`, `payment_method_missing`, `payment_method_pending`, "
            "`payment_method_failed`, `card_required` at line 1 column 12");
  EXPECT_EQ(status("5"), "expected value at line 1 column 9");
  EXPECT_EQ(status("null"), "expected value at line 1 column 9");
  EXPECT_EQ(status("[\"ok\"]"), "expected value at line 1 column 9");
  EXPECT_EQ(status(R"({"ok":1})"), "invalid type: integer `1`, expected unit at line 1 column 15");
  EXPECT_EQ(status(R"({5:null})"),
            "invalid type: integer `5`, expected variant identifier at line 1 column 10");
  EXPECT_EQ(status(R"({"ok":null,"x":1})"), "expected value at line 1 column 18");
  EXPECT_EQ(status(R"({"nope":null})"),
            "unknown variant `nope`, expected one of `ok`, `customer_not_found`, "
            "`billing_address_missing`, `payment_method_missing`, `payment_method_pending`, "
            "`payment_method_failed`, `card_required` at line 1 column 15");
  EXPECT_EQ(outcome<BillingCheckResponse>(R"({"message":"m"})"),
            "missing field `code` at line 1 column 15");

  const auto cluster_status = [](const std::string& value) {
    auto result = decode<KubernetesClusterModel>(
        R"({"qid":"c","project":"p","name":"n","region":"r","created_at":"t","ssh_keys":[],)"
        R"("instances":[],"k8s_version":"1.29","status":)" +
        value + "}");
    return result ? std::string(case_name(result->status)) : result.error().message;
  };
  EXPECT_EQ(cluster_status(R"("Available")"), "Available");
  EXPECT_EQ(cluster_status(R"("available")"),
            "unknown variant `available`, expected one of `Pending`, `Available`, `Terminated`");
  EXPECT_EQ(cluster_status(R"({"Terminated":null})"), "Terminated");

  auto bids = decode<GetBidsResponse>(R"({"data":[{"status":"Pending"}]})");
  ASSERT_FALSE(bids);
  EXPECT_EQ(bids.error().message,
            "unknown variant `Pending`, expected one of `Open`, `Allocated`, `Preempting`, "
            "`Terminated`, `Paused`");
}

TEST(RecordReader, ArrayForm) {
  run_table({
      {outcome<ProjectModel>, R"(["a","b","c"])", "ok"},
      {outcome<ProjectModel>, R"(["a","b"])",
       "invalid length 2, expected struct ProjectModel with 3 elements at line 1 column 9"},
      {outcome<ProjectModel>, R"([])",
       "invalid length 0, expected struct ProjectModel with 3 elements at line 1 column 2"},
      {outcome<ProjectModel>, R"(["a","b","c","d"])", "trailing characters at line 1 column 14"},
      {outcome<ProjectModel>, R"(["a","b","c",])", "trailing comma at line 1 column 14"},
      {outcome<ProjectModel>, R"(["a","b","c")", "EOF while parsing a list at line 1 column 12"},
      {outcome<ProjectModel>, R"(["a" "b","c"])", "expected `,` or `]` at line 1 column 6"},
      {outcome<HttpValidationError>, R"([null])", "ok"},
      {outcome<HttpValidationError>, R"([])",
       "invalid length 0, expected struct HttpValidationError with 1 element at line 1 column 2"},
      {outcome<BillingCheckResponse>, R"(["ok"])",
       "invalid length 1, expected struct BillingCheckResponse with 2 elements at line 1 column "
       "6"},
      {outcome<InstanceModel>, R"(["q","n","p","c","u","t",null,null,null,null,null])",
       "invalid length 11, expected struct InstanceModel with 12 elements at line 1 column 50"},
  });
  auto project = decode<ProjectModel>(R"(["a","b","c"])");
  ASSERT_TRUE(project);
  EXPECT_EQ(*project, (ProjectModel{"a", "b", "c"}));
}

TEST(RecordReader, WholeBody) {
  run_table({
      {outcome<std::vector<ProjectModel>>, "", "EOF while parsing a value at line 1 column 0"},
      {outcome<std::vector<ProjectModel>>, "  \n ", "EOF while parsing a value at line 2 column 1"},
      {outcome<std::vector<ProjectModel>>, "{}",
       "invalid type: map, expected a sequence at line 1 column 0"},
      {outcome<std::vector<ProjectModel>>, "[] []", "trailing characters at line 1 column 4"},
      {outcome<std::vector<ProjectModel>>, " \r\n\t[]\n ", "ok"},
      {outcome<std::vector<ProjectModel>>, "[]x", "trailing characters at line 1 column 3"},
      {outcome<std::vector<ProjectModel>>, "[", "EOF while parsing a list at line 1 column 1"},
      {outcome<std::vector<ProjectModel>>, "[1,",
       "invalid type: integer `1`, expected struct ProjectModel at line 1 column 2"},
      {outcome<std::vector<std::string>>, "[\"a\",",
       "EOF while parsing a value at line 1 column 5"},
      {outcome<std::vector<ProjectModel>>, "x", "expected value at line 1 column 1"},
      {outcome<std::vector<ProjectModel>>, "[x]", "expected value at line 1 column 2"},
  });
}

TEST(RecordReader, LexicalFaults) {
  const auto name = [](const std::string& raw) {
    auto result = decode<ProjectModel>(R"({"qid":"q","name":)" + raw + R"(,"created_at":"c"})");
    return result ? "ok:" + result->name : display_text(result.error());
  };
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"("a\"b\\c\/d\b\f\n\r\t")", "ok:a\"b\\c/d\b\f\n\r\t"},
      {R"("\u00e9\u20AC\ud83d\ude00")", "ok:\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {R"("caf\u00e9")", "ok:caf\xC3\xA9"},
      {R"("\q")", "invalid escape at line 1 column 21"},
      {R"("\u12G4")", "invalid escape at line 1 column 25"},
      {"\"a\tb\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 "
       "column 21"},
      {R"("\ud800")", "unexpected end of hex escape at line 1 column 26"},
      {R"("\ud800\n")", "unexpected end of hex escape at line 1 column 27"},
      {R"("\udc00")", "lone leading surrogate in hex escape at line 1 column 25"},
      {R"("\ud800\u0041")", "lone leading surrogate in hex escape at line 1 column 31"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 20"},
      {"tru", "expected ident at line 1 column 22"},
      {"nul", "expected ident at line 1 column 22"},
  };
  for (const auto& [raw, expected] : cases) EXPECT_EQ(name(raw), expected) << raw;
  EXPECT_EQ(outcome<ProjectModel>(R"({"qid":"abc)"),
            "EOF while parsing a string at line 1 column 11");
  EXPECT_EQ(outcome<ProjectModel>(R"({"qid":"\u12)"),
            "EOF while parsing a string at line 1 column 12");
  EXPECT_EQ(outcome<ProjectModel>(R"({"qid":tr)"), "EOF while parsing a value at line 1 column 9");
}

TEST(RecordReader, Nesting) {
  const std::string deep_ok = std::string(127, '[') + std::string(127, ']');
  EXPECT_TRUE(parse_value(deep_ok));
  const std::string too_deep = std::string(128, '[') + std::string(128, ']');
  auto value = parse_value(too_deep);
  ASSERT_FALSE(value);
  EXPECT_EQ(display_text(value.error()), "recursion limit exceeded at line 1 column 128");

  // Unknown keys are skipped without recursion and without the limit.
  const std::string hostile = R"({"x":)" + std::string(200000, '[') + std::string(200000, ']') +
                              R"(,"qid":"a","name":"n","created_at":"c"})";
  EXPECT_EQ(outcome<ProjectModel>(hostile), "ok");
  const std::string unclosed = R"({"x":)" + std::string(200000, '[');
  EXPECT_EQ(outcome<ProjectModel>(unclosed), "EOF while parsing a list at line 1 column 200005");
  const std::string bad_key = R"({"x":[{"a":1,}]})";
  EXPECT_EQ(outcome<ProjectModel>(bad_key), "key must be a string at line 1 column 14");
}

TEST(RecordReader, LocationSteps) {
  const auto loc = [](const std::string& step) {
    auto result = decode<ValidationError>(R"({"loc":[)" + step + R"(],"msg":"m","type":"t"})");
    return result ? json::debug_form(result->loc) : display_text(result.error());
  };
  // debug_form is exercised in the client error tests; here only which alternative matched.
  EXPECT_EQ(loc(R"("body",0)"), R"([String("body"), Integer(0)])");
  EXPECT_EQ(loc("-2147483648"), "[Integer(-2147483648)]");
  for (const std::string bad : {"1.5", "true", "null", "2147483648", "[]", "{}"}) {
    EXPECT_EQ(loc(bad).substr(0, 64),
              "data did not match any variant of untagged enum LocationInner at")
        << bad;
  }
}

// Strings are scanned many bytes at a time: whatever ends a plain run is found at every offset
// of a word, in keys and in values alike, and the failure is placed at it.
TEST(RecordReader, StringBytesAtEveryOffset) {
  const struct {
    std::string in;
    std::string value;  // or the failure, with {} for its column
  } marks[] = {
      {"\\\"", "\""},
      {"\\u00e9", "\xC3\xA9"},
      {"\xC3\xA9", "\xC3\xA9"},
      {"\x01",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column {}"},
      {"\xFF", "invalid unicode code point at line 1 column {}"},
  };
  // Mid-body, and last, where fewer bytes are left than a wide scan takes.
  const std::pair<std::string, std::string> layouts[] = {
      {R"({"qid":"q","name":")", R"(","created_at":"c"})"},
      {R"({"qid":"q","created_at":"c","name":")", R"("})"}};
  for (std::size_t before = 0; before < 20; ++before) {
    for (const auto& mark : marks) {
      const std::string head(before, 'a');
      const std::string tail(before % 11, 'z');
      for (const auto& [prefix, suffix] : layouts) {
        const std::string body = prefix + head + mark.in + tail + suffix;
        auto project = decode<ProjectModel>(body);
        const std::string failure =
            fmt::format(fmt::runtime(mark.value), prefix.size() + 1 + before);
        if (mark.value.find("{}") == std::string::npos) {
          ASSERT_TRUE(project.ok()) << before << " " << display_text(project.error());
          EXPECT_EQ(project->name, head + mark.value + tail) << before;
        } else {
          ASSERT_FALSE(project.ok()) << before;
          EXPECT_EQ(display_text(project.error()), failure) << before;
        }
      }
      // The same bytes in a key: an unknown key is skipped, a broken one fails the same way.
      const std::string keyed =
          R"({")" + head + mark.in + tail + R"(":1,"qid":"q","name":"n","created_at":"c"})";
      EXPECT_EQ(decode<ProjectModel>(keyed).ok(), mark.value.find("{}") == std::string::npos)
          << before;
    }
  }
}

}  // namespace
}  // namespace corv::json
