/*
 * Turns JSON text into a Value tree, and a tree back into compact JSON or a debug rendering.
 * read_value looks at the next character and either reads a scalar through the reader or calls
 * read_array or read_object, which call read_value again for each element inside the reader's
 * enter()/leave() nesting guard. parse_value runs it once and then requires the end of the body.
 * Both writers recurse over the tree and print object members through sorted_members, so input key
 * order never changes the output and a repeated key prints once, with the value read last.
 */
#include "json/value.hpp"

#include <algorithm>

#include "json/escape.hpp"
#include "json/reader.hpp"

namespace corv::json {
namespace {

// Members sorted by key; of repeated keys only the last one read.
std::vector<const std::pair<std::string, Value>*> sorted_members(const Value::Object& object) {
  // Holds pointers into object, so the result is only good while object lives unchanged.
  std::vector<const std::pair<std::string, Value>*> members;
  members.reserve(object.size());
  for (const auto& member : object) members.push_back(&member);
  // stable_sort keeps reading order among equal keys, so the last one read sorts last; the loop
  // below drops each member whose successor has the same key. Example: a:1, b:2, a:3 sorts to a:1,
  // a:3, b:2 and keeps a:3, b:2.
  std::stable_sort(members.begin(), members.end(),
                   [](const auto* a, const auto* b) { return a->first < b->first; });
  std::vector<const std::pair<std::string, Value>*> unique;
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (i + 1 < members.size() && members[i + 1]->first == members[i]->first) continue;
    unique.push_back(members[i]);
  }
  return unique;
}

std::string number_text(const Number& number) {
  // Integers print their digits as written, so one too long for a double, such as 20 digits, comes
  // back unchanged.
  return number.is_integer ? number.digits : float_words(number.value);
}

void append_compact(std::string& out, const Value& value) {
  if (value.is_null()) {
    out += "null";
  } else if (const bool* b = value.as_bool()) {
    out += *b ? "true" : "false";
  } else if (const Number* n = value.as_number()) {
    out += number_text(*n);
  } else if (const std::string* s = value.as_string()) {
    append_json_string(out, *s);
  } else if (const Value::Array* array = value.as_array()) {
    out.push_back('[');
    for (std::size_t i = 0; i < array->size(); ++i) {
      if (i > 0) out.push_back(',');
      append_compact(out, (*array)[i]);
    }
    out.push_back(']');
  } else if (const Value::Object* object = value.as_object()) {
    out.push_back('{');
    bool first = true;
    for (const auto* member : sorted_members(*object)) {
      if (!first) out.push_back(',');
      first = false;
      append_json_string(out, member->first);
      out.push_back(':');
      append_compact(out, member->second);
    }
    out.push_back('}');
  }
}

bool read_array(Reader& reader, Value& out) {
  Value::Array items;
  // next_element is told whether this is the first item. Zero ends the array, a negative result
  // fails the read, and anything else means one more element follows.
  for (int step; (step = reader.next_element(items.empty())) != 0;) {
    if (step < 0) return false;
    // The element is read in place at the back; out is only assigned once every element has been
    // read.
    items.emplace_back();
    if (!read_value(reader, items.back())) return false;
  }
  out = Value(std::move(items));
  return true;
}

bool read_object(Reader& reader, Value& out) {
  Value::Object members;
  std::string_view key;
  for (int step; (step = reader.next_member(members.empty(), key)) != 0;) {
    if (step < 0) return false;
    // Every key is appended, repeats included; sorted_members chooses among them on output.
    members.emplace_back(std::string(key), Value());
    if (!reader.expect_colon() || !read_value(reader, members.back().second)) return false;
  }
  out = Value(std::move(members));
  return true;
}

}  // namespace

bool read_value(Reader& reader, Value& out) {
  const int c = reader.peek();
  switch (c) {
    case -1:
      return reader.fail_peek("EOF while parsing a value");
    case 'n':
      reader.eat();
      out = Value();
      return reader.read_ident("ull");
    case 't':
    case 'f': {
      bool b = false;
      if (!reader.read_bool(b)) return false;
      out = Value(b);
      return true;
    }
    case '"': {
      reader.eat();
      std::string text;
      if (!reader.read_string(text)) return false;
      out = Value(std::move(text));
      return true;
    }
    case '[':
    case '{': {
      // The nesting limit is checked before the bracket is consumed, and leave() runs only after
      // the nested value was read in full.
      if (!reader.enter()) return false;
      reader.eat();
      if (!(c == '[' ? read_array(reader, out) : read_object(reader, out))) return false;
      reader.leave();
      return true;
    }
    default: {
      // Only '-' or a digit can start a number, so '+', '.' or a letter fail at the peeked
      // position.
      if (c != '-' && (c < '0' || c > '9')) return reader.fail_peek("expected value");
      NumberToken token;
      if (!reader.read_number(token)) return false;
      Number number{token.is_integer, std::string(token.text), token.value};
      // Integers are kept by their digits alone. Zeroing value makes Number's defaulted equality
      // depend only on is_integer and digits for them.
      if (number.is_integer) number.value = 0;
      out = Value(std::move(number));
      return true;
    }
  }
}

Result<Value, Error> parse_value(std::string_view text) {
  Reader reader(text);
  Value value;
  // Anything but whitespace after the value makes end_of_body fail. Both failures report the
  // reader's error.
  if (!read_value(reader, value) || !reader.end_of_body()) return Err(reader.error());
  return value;
}

void append_debug(std::string& out, const Value& value) {
  if (value.is_null()) {
    out += "Null";
  } else if (const bool* b = value.as_bool()) {
    out += *b ? "Bool(true)" : "Bool(false)";
  } else if (const Number* n = value.as_number()) {
    out += "Number(";
    // Only the debug form shows an integer written "-0" as 0; compact JSON keeps "-0".
    out += n->is_integer && n->digits == "-0" ? "0" : number_text(*n);
    out += ')';
  } else if (const std::string* s = value.as_string()) {
    out += "String(";
    append_debug_quoted(out, *s);
    out += ')';
  } else if (const Value::Array* array = value.as_array()) {
    out += "Array [";
    for (std::size_t i = 0; i < array->size(); ++i) {
      if (i > 0) out += ", ";
      append_debug(out, (*array)[i]);
    }
    out += ']';
  } else if (const Value::Object* object = value.as_object()) {
    out += "Object {";
    bool first = true;
    for (const auto* member : sorted_members(*object)) {
      if (!first) out += ", ";
      first = false;
      append_debug_quoted(out, member->first);
      out += ": ";
      append_debug(out, member->second);
    }
    out += '}';
  }
}

std::string to_compact_json(const Value& value) {
  std::string out;
  append_compact(out, value);
  return out;
}

}  // namespace corv::json
