/*
 * Appends the debug form of a value to one string, choosing its shape at compile time. The generic
 * overload tries, in order, string, bool, integer, API enumeration and described record, and
 * otherwise calls `append_debug` by argument lookup. The optional and list overloads, declared up
 * front so that each can recurse into the others, wrap or join the forms of what they hold. Unlike
 * the compact JSON writer, an absent optional member is shown as None rather than left out.
 */
#pragma once
// The debug form of records, lists, optionals and enumerations, derived from field descriptors:
// Name { field: value, ... }, Some(...) / None, [a, b], texts quoted by the one escaper.
// Other shapes provide `append_debug(std::string&, const T&)` beside their type.

#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "json/escape.hpp"
#include "json/record.hpp"
#include "json/enum_table.hpp"

namespace corv::json {

template <class T>
void append_debug_form(std::string& out, const T& value);
template <class T>
void append_debug_form(std::string& out, const std::vector<T>& items);
template <class T>
void append_debug_form(std::string& out, const std::optional<T>& value);

template <class T>
void append_debug_form(std::string& out, const std::optional<T>& value) {
  // An empty optional prints None, and a held 3 prints Some(3).
  if (!value) {
    out += "None";
    return;
  }
  out += "Some(";
  append_debug_form(out, *value);
  out += ')';
}

template <class T>
void append_debug_form(std::string& out, const std::vector<T>& items) {
  out += '[';
  for (std::size_t i = 0; i < items.size(); ++i) {
    // Elements are separated by a comma and a space: [1, 2].
    if (i > 0) out += ", ";
    append_debug_form(out, items[i]);
  }
  out += ']';
}

template <class T>
void append_debug_form(std::string& out, const T& value) {
  if constexpr (std::is_same_v<T, std::string>) {
    append_debug_quoted(out, value);
  } else if constexpr (std::is_same_v<T, bool>) {
    out += value ? "true" : "false";
  } else if constexpr (std::is_integral_v<T>) {
    fmt::format_to(std::back_inserter(out), "{}", value);
  } else if constexpr (models::ApiEnum<T>) {
    // A value missing from its table gives an empty case name, so nothing is written for it.
    out += models::case_name(value);
  } else if constexpr (Described<T>) {
    constexpr auto& d = descriptor_of<T>;
    out += d.name;
    out += " { ";
    bool first = true;
    // Each field writes its separator, key, ": " and value in declaration order: Point { x: 1, y:
    // 2 }. A record with no fields gives "Point {  }".
    std::apply(
        [&](const auto&... fields) {
          ((out += first ? "" : ", ", first = false, out += fields.key, out += ": ",
            append_debug_form(out, value.*(fields.member))),
           ...);
        },
        d.fields);
    out += " }";
  } else {
    // Argument lookup finds this beside the type, and a type that has none fails to compile.
    append_debug(out, value);
  }
}

template <class T>
std::string debug_form(const T& value) {
  std::string out;
  append_debug_form(out, value);
  return out;
}

}  // namespace corv::json
