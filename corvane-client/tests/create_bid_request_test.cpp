/*
 * Checks the create-bid body and the limit price text by exact string. It then checks the JSON
 * string escapers, in both their appending and buffer-writing forms, and the float formatter.
 */
#include "models/create_bid_request.hpp"

#include <gtest/gtest.h>

#include "json/escape.hpp"

namespace corv::models {
namespace {

// Fixes every argument except the price and the cluster, the two things the cases vary.
CreateBidRequest request(double price, std::optional<std::string> cluster) {
  return make_create_bid_request("proj_1", "us-east", "it_8xa100", price, 2, "corv-bid",
                                 {"sshkey_1", "sshkey_2"}, std::move(cluster));
}

TEST(CreateBidRequest, BodyWithAndWithoutCluster) {
  // Without a cluster, the key is left out entirely rather than written as null.
  EXPECT_EQ(create_bid_request_body(request(2.5, std::nullopt)),
            R"({"project":"proj_1","region":"us-east","instance_type":"it_8xa100",)"
            R"("limit_price":"$2.50","instance_quantity":2,"name":"corv-bid",)"
            R"("launch_specification":{"volumes":[],"ssh_keys":["sshkey_1","sshkey_2"]}})");
  EXPECT_EQ(create_bid_request_body(request(12, "clust_1")),
            R"({"project":"proj_1","region":"us-east","instance_type":"it_8xa100",)"
            R"("limit_price":"$12.00","instance_quantity":2,"name":"corv-bid",)"
            R"("launch_specification":{"volumes":[],"ssh_keys":["sshkey_1","sshkey_2"],)"
            R"("kubernetes_cluster":"clust_1"}})");
  auto empty = make_create_bid_request("p", "r", "t", 1, 1, "n", {}, std::nullopt);
  EXPECT_EQ(create_bid_request_body(empty),
            R"({"project":"p","region":"r","instance_type":"t","limit_price":"$1.00",)"
            R"("instance_quantity":1,"name":"n","launch_specification":{"volumes":[],)"
            R"("ssh_keys":[]}})");
}

TEST(CreateBidRequest, PriceText) {
  // Rounding works on the exact binary value. 0.125 and 0.375 are exact ties and go to the even
  // digit ($0.12, $0.38), while 1.005 is stored slightly below and gives $1.00. A negative price
  // keeps its sign after the dollar.
  const std::vector<std::pair<double, std::string>> cases = {
      {12, "$12.00"},     {1.5, "$1.50"},
      {2.349, "$2.35"},   {0.5, "$0.50"},
      {1.23456, "$1.23"}, {0.125, "$0.12"},
      {0.375, "$0.38"},   {1.005, "$1.00"},
      {-0.5, "$-0.50"},   {1234567.891, "$1234567.89"},
      {0, "$0.00"},
  };
  for (const auto& [price, text] : cases) EXPECT_EQ(request(price, {}).limit_price, text) << price;
}

TEST(JsonStringEscapes, BodyAndDebugForms) {
  // The NUL is appended separately because a string literal would end at it.
  const std::string text =
      std::string("q\"b\\s/\b\f\n\r\t\x01\x1f\x7f") + "\xC3\xA9" + std::string(1, '\0');
  std::string json;
  json::append_json_string(json, text);
  // Only the quote, the backslash and bytes below 0x20 are escaped, with short forms where JSON
  // has them. '/', 0x7f and UTF-8 pass through.
  EXPECT_EQ(json, "\"q\\\"b\\\\s/\\b\\f\\n\\r\\t\\u0001\\u001f\x7f\xC3\xA9\\u0000\"");
  EXPECT_EQ(json::debug_quoted(text),
            "\"q\\\"b\\\\s/\\u{8}\\u{c}\\n\\r\\t\\u{1}\\u{1f}\\u{7f}\xC3\xA9\\0\"");
  // The UTF-8 sequence for U+0085 is a control character, so it is escaped even though it is valid
  // UTF-8.
  EXPECT_EQ(json::debug_quoted("\xC2\x85'`"), "\"\\u{85}'`\"");
}

// Clean runs are found eight bytes at a time: an escape is found wherever it falls in a word,
// and bytes that only look close to one (0x20, 0x21, 0x23, 0x5b, 0x5d, 0x80 and up) are not, also
// right after a special byte. Both forms: appended to a string and written into a buffer.
TEST(JsonString, EscapesAtEveryOffset) {
  const std::pair<std::string, std::string> marks[] = {
      {"\"", "\\\""},
      {"\\", "\\\\"},
      {"\x1f", "\\u001f"},
      {std::string(1, '\0'), "\\u0000"},
      {"\n", "\\n"},
      {" !#[]\x7f\x80\xff", " !#[]\x7f\x80\xff"},
      {"\x1f \"#\\]", "\\u001f \\\"#\\\\]"},
  };
  // Twenty head lengths move the mark through every offset of an 8-byte word at least twice.
  for (std::size_t before = 0; before < 20; ++before) {
    for (const auto& [in, out] : marks) {
      for (const std::size_t after : {before % 11, std::size_t{0}, std::size_t{1}}) {
        const std::string head(before, 'a');
        const std::string tail(after, 'z');
        const std::string text = head + in + tail;
        const std::string expected = "\"" + head + out + tail + "\"";
        std::string json;
        json::append_json_string(json, text);
        EXPECT_EQ(json, expected) << before << " " << after;
        std::string buffer(6 * text.size() + 9, '?');
        const char* end = json::write_json_string(buffer.data(), text);
        EXPECT_EQ(std::string_view(buffer.data(), end), expected) << before << " " << after;
      }
    }
  }
}

// Output is positional, never in exponent form, and always has a fractional part. 1e20 prints all
// 21 digits plus ".0", and -0.0 keeps its sign.
TEST(FloatWords, ShortestPositional) {
  const std::vector<std::pair<double, std::string>> cases = {
      {1.5, "1.5"},
      {1e3, "1000.0"},
      {0.1, "0.1"},
      {-0.0, "-0.0"},
      {1e20, "100000000000000000000.0"},
      {1e-7, "0.0000001"},
      {2.5e-1, "0.25"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(json::float_words(value), text);
}

}  // namespace
}  // namespace corv::models
