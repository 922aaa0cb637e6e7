/*
 * Reads JSON through a `Reader` into typed values, with `read_into` choosing the reader by type at
 * compile time and the list, optional, enum and record readers recursing back into it. Records
 * come from their field descriptors in either of two forms. An object gives keys in any order,
 * skips unknown ones and rejects duplicate and missing required fields. An array gives fields by
 * position and its length must match exactly. Each bracketed value is entered and left on the
 * reader, and every function returns false once the reader holds its error, which `decode` then
 * returns.
 */
#pragma once
// Generic decoding from field descriptors. Heavy: include in .cpp files only.

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <string>
#include <utility>

#include "json/byte_words.hpp"
#include "json/decode.hpp"
#include "json/enum_table.hpp"
#include "json/reader.hpp"
#include "json/record.hpp"
#include "json/value.hpp"

namespace corv::json {

// This is declared up front because the container readers below recurse into it before its body.
template <class T>
bool read_into(Reader& reader, T& out);

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
template <models::ApiEnum E>
std::string expected_variants() {
  constexpr auto& entries = models::EnumTable<E>::entries;
  if constexpr (entries.size() == 1) {
    return fmt::format("`{}`", entries[0].wire);
  } else if constexpr (entries.size() == 2) {
    return fmt::format("`{}` or `{}`", entries[0].wire, entries[1].wire);
  } else {
    std::string out = "one of ";
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (i > 0) out += ", ";
      fmt::format_to(std::back_inserter(out), "`{}`", entries[i].wire);
    }
    return out;
  }
}

template <models::ApiEnum E>
bool read_variant_name(Reader& reader, E& out) {
  std::string_view text;
  std::string scratch;
  if (!reader.read_string_view(text, scratch)) return false;
  // The match is exact and case-sensitive against each entry's wire text.
  if (const auto value = models::from_wire_text<E>(text)) {
    out = *value;
    return true;
  }
  return reader.fail_here(
      fmt::format("unknown variant `{}`, expected {}", text, expected_variants<E>()));
}

// A string naming the value, or the object form {"Name": null}.
template <models::ApiEnum E>
bool read_enum(Reader& reader, E& out) {
  int c = reader.peek();
  if (c == '"') {
    reader.eat();
    // In the string form the opening quote is eaten first, and the name is then read.
    return read_variant_name(reader, out);
  }
  if (c != '{') {
    return c < 0 ? reader.fail_peek("EOF while parsing a value")
                 : reader.fail_peek("expected value");
  }
  // The object form counts as one level of nesting. It is left only after its null has been read.
  if (!reader.enter()) return false;
  reader.eat();
  c = reader.peek();
  if (c == '"') {
    reader.eat();
    if (!read_variant_name(reader, out)) return false;
  } else if (c < 0) {
    return reader.fail_peek("EOF while parsing a value");
  } else {
    return reader.fail_invalid_type("variant identifier");
  }
  if (!reader.expect_colon()) return false;
  c = reader.peek();
  // Only null is accepted as the member's value, checked as `n` followed by "ull".
  if (c == 'n') {
    reader.eat();
    if (!reader.read_ident("ull")) return false;
  } else if (c < 0) {
    return reader.fail_peek("EOF while parsing a value");
  } else {
    return reader.fail_invalid_type("unit");
  }
  reader.leave();
  c = reader.peek();
  // Exactly one member is allowed: a comma and a second key after the null fail here.
  if (c == '}') {
    reader.eat();
    return true;
  }
  return reader.fail_here(c < 0 ? "EOF while parsing an object" : "expected value");
}

// Pages hold thousands of like records: room for as many as the first one's text fits in the rest
// of the body saves moving them as the list grows. Only where a record takes no more memory than
// its text, so the room never outgrows the body.
template <class T>
void reserve_like_first(std::vector<T>& out, std::size_t first_bytes, std::size_t bytes_left) {
  // For example, a 48-byte T whose first record took 120 bytes of text, with 12000 bytes left,
  // reserves room for 100 more. A record larger than its text reserves nothing.
  if (sizeof(T) > first_bytes) return;
  out.reserve(out.size() + bytes_left / first_bytes);
}

template <class T>
bool read_list(Reader& reader, std::vector<T>& out) {
  const int c = reader.peek();
  if (c != '[') {
    return c < 0 ? reader.fail_peek("EOF while parsing a value")
                 : reader.fail_invalid_type("a sequence");
  }
  if (!reader.enter()) return false;
  reader.eat();
  for (bool first = true;; first = false) {
    // The step is 0 when the list has closed and below 0 on failure. Otherwise another element
    // follows.
    const int step = reader.next_element(first);
    if (step == 0) break;
    if (step < 0) return false;
    // The offset is taken before the element so that, after the first one, the difference is the
    // length of its text.
    const std::size_t start = reader.offset();
    out.emplace_back();
    if (!read_into(reader, out.back())) return false;
    // This runs only once, after the first element, so that the size is guessed from real text.
    if (first) reserve_like_first(out, reader.offset() - start, reader.bytes_left());
  }
  reader.leave();
  return true;
}

template <class T>
bool read_optional(Reader& reader, std::optional<T>& out) {
  // Null resets the optional. Anything else is read as the held type into a freshly made value.
  if (reader.peek() == 'n') {
    reader.eat();
    out.reset();
    return reader.read_ident("ull");
  }
  out.emplace();
  return read_into(reader, *out);
}

template <Described T>
std::string element_count_text() {
  constexpr auto& d = descriptor_of<T>;
  // This gives, for example, "struct Point with 2 elements".
  return fmt::format("struct {} with {} element{}", d.name, d.size, d.size == 1 ? "" : "s");
}

template <Described T, std::size_t... I>
constexpr std::array<std::string_view, sizeof...(I)> field_keys(std::index_sequence<I...>) {
  return {std::get<I>(descriptor_of<T>.fields).key...};
}

// The field named `key`, tried from `next` on and round: bodies list the fields in declaration
// order, so the one after the last match is nearly always it.
template <Described T>
int find_field(std::string_view key, std::size_t next) {
  static constexpr auto kKeys = field_keys<T>(std::make_index_sequence<descriptor_of<T>.size>{});
  // Say fields a, b and c, and b matched last, so next is 2: the search tries c, then a, then b.
  // When next equals the count after the last field, the wrap sends it to 0.
  for (std::size_t k = 0, i = next; k < kKeys.size(); ++k, ++i) {
    if (i == kKeys.size()) i = 0;
    if (words::same_text(kKeys[i], key)) return static_cast<int>(i);
  }
  return -1;
}

template <Described T, std::size_t... I>
bool read_field(Reader& reader, T& out, int index, std::index_sequence<I...>) {
  constexpr auto& d = descriptor_of<T>;
  bool ok = false;
  (void)((index == static_cast<int>(I)
              ? (ok = read_into(reader, out.*(std::get<I>(d.fields).member)), true)
              : false) ||
         ...);
  return ok;
}

// The first required field without a value, in declaration order; -1 when none.
template <Described T, std::size_t... I>
int first_missing(std::uint32_t seen, std::index_sequence<I...>) {
  constexpr auto& d = descriptor_of<T>;
  int missing = -1;
  (void)((!(seen & (1u << I)) &&
                  !IsOptional<typename std::tuple_element_t<I, decltype(d.fields)>::Member>::value
              ? (missing = static_cast<int>(I), true)
              : false) ||
         ...);
  return missing;
}

template <Described T, std::size_t... I>
std::string_view key_at(int index, std::index_sequence<I...>) {
  constexpr auto& d = descriptor_of<T>;
  std::string_view key;
  (void)((index == static_cast<int>(I) ? (key = std::get<I>(d.fields).key, true) : false) || ...);
  return key;
}

template <Described T>
bool read_record_object(Reader& reader, T& out) {
  constexpr auto& d = descriptor_of<T>;
  static_assert(d.size <= 32, "the seen-set holds 32 fields");
  constexpr auto indices = std::make_index_sequence<d.size>{};
  std::uint32_t seen = 0;
  std::size_t next = 0;
  std::string_view key;
  for (bool first = true;; first = false) {
    const int step = reader.next_member(first, key);
    if (step == 0) break;
    if (step < 0) return false;
    // An unknown key is not an error: its colon and value are skipped.
    const int index = find_field<T>(key, next);
    if (index < 0) {
      if (!reader.expect_colon() || !reader.skip_value()) return false;
      continue;
    }
    // A field given twice fails even when both values agree.
    if (seen & (1u << index)) {
      reader.settle_object_end();
      return reader.fail_here(fmt::format("duplicate field `{}`", key));
    }
    seen |= 1u << index;
    // The next key search starts just past this field, the likely next one in declaration order.
    next = static_cast<std::size_t>(index) + 1;
    if (!reader.expect_colon() || !read_field(reader, out, index, indices)) return false;
  }
  // Required fields are checked only after the closing brace. Absent optional fields keep what
  // `out` already held.
  if (const int missing = first_missing<T>(seen, indices); missing >= 0) {
    return reader.fail_here(fmt::format("missing field `{}`", key_at<T>(missing, indices)));
  }
  return true;
}

template <Described T, std::size_t... I>
bool read_record_array(Reader& reader, T& out, std::index_sequence<I...>) {
  constexpr auto& d = descriptor_of<T>;
  std::size_t count = 0;
  bool closed = false;
  // Each field takes the next element in order. Once the array has closed, the remaining fields
  // are passed over, and the && fold stops at the first failed read.
  auto element = [&](auto& member) {
    if (closed) return true;
    // A count of 0 tells the reader this would be the first element.
    const int step = reader.next_element(count == 0);
    if (step < 0) return false;
    if (step == 0) {
      closed = true;
      return true;
    }
    ++count;
    return read_into(reader, member);
  };
  if (!(element(out.*(std::get<I>(d.fields).member)) && ...)) return false;
  // A short array such as [1] for a two-field record gives "invalid length 1, expected struct P
  // with 2 elements".
  if (closed) {
    return reader.fail_here(
        fmt::format("invalid length {}, expected {}", count, element_count_text<T>()));
  }
  // With every field filled, the array must close here.
  return reader.end_array();
}

template <Described T>
bool read_record(Reader& reader, T& out) {
  constexpr auto& d = descriptor_of<T>;
  const int c = reader.peek();
  if (c != '{' && c != '[') {
    return c < 0 ? reader.fail_peek("EOF while parsing a value")
                 : reader.fail_invalid_type(fmt::format("struct {}", d.name));
  }
  if (!reader.enter()) return false;
  reader.eat();
  const bool ok = c == '{' ? read_record_object(reader, out)
                           : read_record_array(reader, out, std::make_index_sequence<d.size>{});
  // The record is left only on success, since a failure ends the whole read.
  if (ok) reader.leave();
  return ok;
}

template <class T>
bool read_into(Reader& reader, T& out) {
  if constexpr (std::is_same_v<T, std::string>) {
    return reader.read_text(out);
  } else if constexpr (std::is_same_v<T, std::int32_t>) {
    return reader.read_i32(out);
  } else if constexpr (std::is_same_v<T, bool>) {
    return reader.read_bool(out);
  } else if constexpr (IsOptional<T>::value) {
    return read_optional(reader, out);
  } else if constexpr (IsVector<T>::value) {
    return read_list(reader, out);
  } else if constexpr (models::ApiEnum<T>) {
    return read_enum(reader, out);
  } else if constexpr (Described<T>) {
    return read_record(reader, out);
  } else if constexpr (std::is_same_v<T, Value>) {
    return read_value(reader, out);
  } else {
    // Untagged alternatives and other shapes read themselves; found by argument lookup.
    return read_json(reader, out);
  }
}

template <class T>
Result<T, Error> decode(std::string_view body, T value) {
  Reader reader(body);
  // After the value, the reader must also report the end of the body, otherwise the reader's error
  // is returned.
  if (!read_into(reader, value) || !reader.end_of_body()) return Err(reader.error());
  return value;
}

}  // namespace corv::json
