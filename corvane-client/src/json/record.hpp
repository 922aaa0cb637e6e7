#pragma once
// Field descriptors: each API record names its JSON keys and members once, in declaration
// order, and the reader, the debug form and the body writer are derived from that table.

#include <cstddef>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

namespace corv::json {

template <class T, class M>
struct Field {
  using Record = T;
  using Member = M;
  std::string_view key;
  M T::*member;
};

template <class... Fields>
struct RecordDescriptor {
  std::string_view name;
  std::tuple<Fields...> fields;
  static constexpr std::size_t size = sizeof...(Fields);
};

template <class T, class M>
constexpr Field<T, M> field(std::string_view key, M T::*member) {
  return {key, member};
}

template <class... Fields>
constexpr RecordDescriptor<Fields...> record(std::string_view name, Fields... fields) {
  return {name, std::tuple<Fields...>(fields...)};
}

// Found by argument-dependent lookup: `describe(Tag<T>{})` lives beside the record T.
template <class T>
struct Tag {};

template <class T>
concept Described = requires {
  describe(Tag<T>{});
};

template <Described T>
inline constexpr auto descriptor_of = describe(Tag<T>{});

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};

}  // namespace corv::json
