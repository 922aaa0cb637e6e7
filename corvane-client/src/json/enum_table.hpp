#pragma once
// Value enumerations of the API carry one table: the text sent on the wire and the case name
// used by the debug form and by the commands that show a value by its name.

#include <array>
#include <concepts>
#include <cstddef>
#include <optional>
#include <string_view>

#include "json/byte_words.hpp"

namespace corv::models {

template <class E>
struct EnumEntry {
  E value;
  std::string_view wire;
  std::string_view name;
};

// Specialised next to each enumeration: `name` (the type's name) and `entries` (declaration order).
template <class E>
struct EnumTable;

template <class E>
concept ApiEnum = std::is_enum_v<E> && requires {
  EnumTable<E>::name;
  EnumTable<E>::entries;
};

template <ApiEnum E>
constexpr std::string_view wire_text(E value) {
  for (const auto& entry : EnumTable<E>::entries) {
    if (entry.value == value) return entry.wire;
  }
  return {};
}

template <ApiEnum E>
constexpr std::string_view case_name(E value) {
  for (const auto& entry : EnumTable<E>::entries) {
    if (entry.value == value) return entry.name;
  }
  return {};
}

template <ApiEnum E>
std::optional<E> from_wire_text(std::string_view text) {
  for (const auto& entry : EnumTable<E>::entries) {
    if (json::words::same_text(entry.wire, text)) return entry.value;
  }
  return std::nullopt;
}

}  // namespace corv::models
