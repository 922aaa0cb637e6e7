#pragma once
// A free JSON value: what an error body holds when no record fits it, and a paging cursor.

#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "json/error.hpp"
#include "result.hpp"

namespace corv::json {

class Reader;

struct Number {
  // Integers keep their digits as written, however long; other numbers are kept as doubles.
  bool is_integer = true;
  std::string digits;
  double value = 0;

  bool operator==(const Number&) const = default;
};

class Value {
 public:
  using Array = std::vector<Value>;
  // Members in the order read; a repeated key keeps every occurrence (the last one counts).
  using Object = std::vector<std::pair<std::string, Value>>;

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : data_(b) {}
  Value(Number n) : data_(std::move(n)) {}
  Value(std::string s) : data_(std::move(s)) {}
  Value(const char* s) : data_(std::string(s)) {}
  Value(Array a) : data_(std::move(a)) {}
  Value(Object o) : data_(std::move(o)) {}

  bool is_null() const { return data_.index() == 0; }
  const bool* as_bool() const { return std::get_if<bool>(&data_); }
  const Number* as_number() const { return std::get_if<Number>(&data_); }
  const std::string* as_string() const { return std::get_if<std::string>(&data_); }
  const Array* as_array() const { return std::get_if<Array>(&data_); }
  const Object* as_object() const { return std::get_if<Object>(&data_); }

  bool operator==(const Value&) const = default;

 private:
  std::variant<std::nullptr_t, bool, Number, std::string, Array, Object> data_;
};

// Reads one value at the cursor, under the reader's nesting limit.
bool read_value(Reader& reader, Value& out);

// A whole body as one value: only whitespace may surround it.
Result<Value, Error> parse_value(std::string_view text);

// Null, Bool(true), Number(5), String("…"), Array [...], Object {"key": value, ...} with keys in
// byte order.
void append_debug(std::string& out, const Value& value);

// Compact JSON, object keys in byte order (the last of repeated keys).
std::string to_compact_json(const Value& value);

}  // namespace corv::json
