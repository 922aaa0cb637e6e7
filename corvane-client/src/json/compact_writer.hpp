/*
 * Writes a record, list, string, bool or integer as compact JSON appended to one string, with no
 * spaces. The generic overload picks the shape at compile time, and the list overload and the
 * record branch call back into it for each element or member. A record's members are visited
 * through `descriptor_of<T>.fields`, and every key and string goes through `append_json_string`.
 */
#pragma once
// Compact JSON of a described record: keys in declaration order, absent optionals left out.

#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "json/escape.hpp"
#include "json/record.hpp"

namespace corv::json {

// Both overloads are declared before either body so that a list of records, or a record holding a
// list, finds the list overload at its inner call.
template <class T>
void append_compact_json(std::string& out, const T& value);
template <class T>
void append_compact_json(std::string& out, const std::vector<T>& items);

template <class T>
void append_compact_json(std::string& out, const std::vector<T>& items) {
  out += '[';
  for (std::size_t i = 0; i < items.size(); ++i) {
    // A comma goes before every element but the first, so a list gives [1,2,3] and an empty list
    // gives [].
    if (i > 0) out += ',';
    append_compact_json(out, items[i]);
  }
  out += ']';
}

template <class T>
void append_compact_json(std::string& out, const T& value) {
  if constexpr (std::is_same_v<T, std::string>) {
    append_json_string(out, value);
  } else if constexpr (std::is_same_v<T, bool>) {
    out += value ? "true" : "false";
  } else if constexpr (std::is_integral_v<T>) {
    fmt::format_to(std::back_inserter(out), "{}", value);
  } else {
    // Any other type without a descriptor, such as a double or a bare optional, fails to compile
    // here.
    static_assert(Described<T>, "only records, lists, texts and numbers are written");
    out += '{';
    // This is cleared only when a member is actually written, so a skipped leading optional leaves
    // no stray comma: {"b":1}, not {,"b":1}.
    bool first = true;
    auto member = [&](const auto& field) {
      const auto& held = value.*(field.member);
      if constexpr (IsOptional<std::decay_t<decltype(held)>>::value) {
        if (!held) return;
      }
      if (!first) out += ',';
      first = false;
      append_json_string(out, field.key);
      out += ':';
      if constexpr (IsOptional<std::decay_t<decltype(held)>>::value) {
        append_compact_json(out, *held);
      } else {
        append_compact_json(out, held);
      }
    };
    // The fold over the comma operator visits the fields in descriptor order.
    std::apply([&](const auto&... fields) { (member(fields), ...); }, descriptor_of<T>.fields);
    out += '}';
  }
}

template <class T>
std::string to_compact_json(const T& value) {
  std::string out;
  append_compact_json(out, value);
  return out;
}

}  // namespace corv::json
