#pragma once
// A pull reader over one body text. It holds a byte cursor and the first failure; every step
// returns false once it has failed, so callers stop with `return false`. Where a failure is
// placed follows the cursor: a scalar of the wrong type is consumed first, an object or array
// is not, record-level failures come after the closing brace or bracket.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/error.hpp"
#include "json/plain_run.hpp"

namespace corv::json {

// A number as written. Integers keep their digits however long they are.
struct NumberToken {
  std::string_view text;
  bool is_integer = true;
  double value = 0;  // set for numbers with a fraction or an exponent
};

class Reader {
 public:
  // Arrays and objects read as records, lists or values nest at most this deep.
  static constexpr int kDepthLimit = 128;

  explicit Reader(std::string_view text) : text_(text) {}

  // Skips whitespace; the next byte, or -1 at the end.
  int peek() {
    if (pos_ < text_.size()) {
      const auto c = static_cast<unsigned char>(text_[pos_]);
      if (c > ' ') return c;
    }
    return peek_past_whitespace();
  }
  void eat() { ++pos_; }
  std::size_t offset() const { return pos_; }
  std::size_t bytes_left() const { return text_.size() - pos_; }

  bool failed() const { return failure_.has_value(); }
  // The failure with its line and column.
  Error error() const;

  bool fail_at(std::size_t index, std::string message);
  // At the cursor (what was consumed so far).
  bool fail_here(std::string message) { return fail_at(pos_, std::move(message)); }
  // As if the byte under the cursor had been consumed.
  bool fail_peek(std::string message) {
    return fail_at(pos_ < text_.size() ? pos_ + 1 : pos_, std::move(message));
  }

  // The cursor stands after the opening quote. `out` receives the decoded text.
  bool read_string(std::string& out);
  // Like read_string, but borrows from the body when the text has no escapes.
  bool read_string_view(std::string_view& out, std::string& scratch) {
    if (const std::size_t end = plain_string_end(); end != kNoEnd) {
      out = text_.substr(pos_, end - pos_);
      pos_ = end + 1;
      return true;
    }
    return read_decoded_view(out, scratch);
  }
  bool skip_string();
  // The cursor stands after the first letter of true, false or null.
  bool read_ident(std::string_view rest) {
    if (rest.size() <= bytes_left() &&
        std::memcmp(text_.data() + pos_, rest.data(), rest.size()) == 0) {
      pos_ += rest.size();
      return true;
    }
    return read_broken_ident(rest);
  }
  // The cursor stands on '-' or a digit.
  bool read_number(NumberToken& out);
  // A 32-bit integer at the cursor, with the value kinds' failures expecting "i32".
  bool read_i32(std::int32_t& out) {
    // Counts and sizes: up to nine digits right at the cursor, with no sign, fraction or
    // exponent, and a byte after them that ends the number.
    const char* digits = text_.data() + pos_;
    const std::size_t left = text_.size() - pos_;
    std::size_t count = 0;
    std::uint32_t value = 0;
    while (count < left && count < 9 && digits[count] >= '0' && digits[count] <= '9') {
      value = value * 10 + static_cast<std::uint32_t>(digits[count] - '0');
      ++count;
    }
    if (count > 0 && count < left && (digits[0] != '0' || count == 1)) {
      const char after = digits[count];
      if ((after < '0' || after > '9') && after != '.' && after != 'e' && after != 'E') {
        out = static_cast<std::int32_t>(value);
        pos_ += count;
        return true;
      }
    }
    return read_i32_token(out);
  }
  bool read_bool(bool& out);
  bool read_text(std::string& out) {
    if (peek() != '"') return fail_not_text();
    ++pos_;
    if (const std::size_t end = plain_string_end(); end != kNoEnd) {
      out.assign(text_.data() + pos_, end - pos_);
      pos_ = end + 1;
      return true;
    }
    return read_string(out);
  }
  bool expect_colon() {
    if (pos_ < text_.size() && text_[pos_] == ':') {
      ++pos_;
      return true;
    }
    return expect_colon_slowly();
  }

  // Nesting: call before eating '[' or '{' of a record, list or value; leave after closing.
  bool enter() { return --remaining_depth_ != 0 || fail_depth(); }
  void leave() { ++remaining_depth_; }

  // The value under the cursor has the wrong JSON type: consumes a scalar, leaves an object
  // or array in place, and fails with "invalid type: {found}, expected {expecting}".
  bool fail_invalid_type(std::string_view expecting);

  // Steps through an array after its '[' was eaten: 1 when an element stands at the cursor,
  // 0 at the closing bracket (eaten), -1 on failure. `first` says no element was read yet.
  int next_element(bool first) {
    // Compact bodies: the closing bracket at the cursor, or the element at it or after the comma.
    if (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c == ']') {
        ++pos_;
        return 0;
      }
      const std::size_t at = first ? pos_ : pos_ + 1;
      if ((first || c == ',') && at < text_.size()) {
        const auto element = static_cast<unsigned char>(text_[at]);
        if (element > ' ' && element != ']') {
          pos_ = at;
          return 1;
        }
      }
    }
    return step_element(first);
  }
  // Steps through an object after its '{' was eaten: 1 with `key` read (the cursor before the
  // colon), 0 at the closing brace (eaten), -1 on failure.
  int next_member(bool first, std::string_view& key) {
    // Compact bodies: the key's quote right at the cursor or after the comma.
    const std::size_t quote = first ? pos_ : pos_ + 1;
    if (quote < text_.size() && text_[quote] == '"' && (first || text_[pos_] == ',')) {
      pos_ = quote + 1;
      return read_string_view(key, key_scratch_) ? 1 : -1;
    }
    if (pos_ < text_.size() && text_[pos_] == '}') {
      ++pos_;
      return 0;
    }
    return step_member(first, key);
  }

  // Reads a value for syntax only, at any depth, without recursion.
  bool skip_value();

  // After an object's entries: consumes whitespace and the closing brace when it is next.
  void settle_object_end();
  // Closing bracket of a record in array form: trailing elements and commas are failures.
  bool end_array();
  // Only whitespace may follow the value.
  bool end_of_body();

 private:
  static constexpr std::size_t kNoEnd = std::string_view::npos;

  // Where the string under the cursor closes, when the blocks from the cursor reach its closing
  // quote with nothing to decode before it; kNoEnd otherwise, and the full scan decides.
  std::size_t plain_string_end() const {
    const auto* s = reinterpret_cast<const unsigned char*>(text_.data());
    const std::size_t end = plain::blocks_end(s, pos_, text_.size());
    return end < text_.size() && s[end] == '"' ? end : kNoEnd;
  }

  // The rare and failing paths of the inline steps above, from the same cursor.
  int peek_past_whitespace();
  bool read_decoded_view(std::string_view& out, std::string& scratch);
  bool read_broken_ident(std::string_view rest);
  bool fail_not_text();
  bool expect_colon_slowly();
  bool fail_depth();
  bool read_i32_token(std::int32_t& out);
  int step_element(bool first);
  int step_member(bool first, std::string_view& key);

  std::size_t raw_string_span(std::size_t i) const;
  bool scan_string(std::string* out);
  bool read_escape(std::string* out);
  bool read_hex4(std::uint16_t& out);
  bool scan_number(NumberToken& out, bool convert);

  std::string_view text_;
  std::size_t pos_ = 0;
  int remaining_depth_ = kDepthLimit;
  std::optional<std::pair<std::size_t, std::string>> failure_;
  std::vector<char> frames_;  // skip_value's open containers
  std::string key_scratch_;   // keys with escapes
};

}  // namespace corv::json
