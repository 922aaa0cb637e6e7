#pragma once
// A pull reader over one body text. It holds a byte cursor and the first failure; every step
// returns false once it has failed, so callers stop with `return false`. Where a failure is
// placed follows the cursor: a scalar of the wrong type is consumed first, an object or array
// is not, record-level failures come after the closing brace or bracket.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/error.hpp"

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
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return static_cast<unsigned char>(c);
      ++pos_;
    }
    return -1;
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
  bool read_string_view(std::string_view& out, std::string& scratch);
  bool skip_string();
  // The cursor stands after the first letter of true, false or null.
  bool read_ident(std::string_view rest);
  // The cursor stands on '-' or a digit.
  bool read_number(NumberToken& out);
  // A 32-bit integer at the cursor, with the value kinds' failures expecting "i32".
  bool read_i32(std::int32_t& out);
  bool read_bool(bool& out);
  bool read_text(std::string& out);
  bool expect_colon();

  // Nesting: call before eating '[' or '{' of a record, list or value; leave after closing.
  bool enter();
  void leave() { ++remaining_depth_; }

  // The value under the cursor has the wrong JSON type: consumes a scalar, leaves an object
  // or array in place, and fails with "invalid type: {found}, expected {expecting}".
  bool fail_invalid_type(std::string_view expecting);

  // Steps through an array after its '[' was eaten: 1 when an element stands at the cursor,
  // 0 at the closing bracket (eaten), -1 on failure. `first` says no element was read yet.
  int next_element(bool first);
  // Steps through an object after its '{' was eaten: 1 with `key` read (the cursor before the
  // colon), 0 at the closing brace (eaten), -1 on failure.
  int next_member(bool first, std::string_view& key);

  // Reads a value for syntax only, at any depth, without recursion.
  bool skip_value();

  // After an object's entries: consumes whitespace and the closing brace when it is next.
  void settle_object_end();
  // Closing bracket of a record in array form: trailing elements and commas are failures.
  bool end_array();
  // Only whitespace may follow the value.
  bool end_of_body();

 private:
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
