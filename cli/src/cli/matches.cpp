/*
 * Looks up parsed arguments by id with linear scans of a short list kept in first-given order, and
 * reads them back as typed values. Single-value accessors take only the first value, and a value
 * of another alternative reads as absent rather than failing.
 */
#include "cli/matches.hpp"

namespace corv::cli {

const std::vector<Value>* Matches::find(std::string_view id) const {
  for (const auto& [name, values] : args) {
    if (name == id) return &values;
  }
  return nullptr;
}

// A repeated id returns its existing list, so values accumulate in the order given; a new id is
// appended at the end.
std::vector<Value>& Matches::insert(const std::string& id) {
  for (auto& [name, values] : args) {
    if (name == id) return values;
  }
  return args.emplace_back(id, std::vector<Value>{}).second;
}

namespace {

template <class T>
std::optional<T> first_of(const Matches& m, std::string_view id) {
  const std::vector<Value>* values = m.find(id);
  // A flag has an entry with no values, so reading it as text gives nullopt.
  if (values == nullptr || values->empty()) return std::nullopt;
  if (const T* v = std::get_if<T>(&values->front())) return *v;
  return std::nullopt;
}

}  // namespace

std::optional<std::string> Matches::text(std::string_view id) const {
  return first_of<std::string>(*this, id);
}

std::vector<std::string> Matches::texts(std::string_view id) const {
  std::vector<std::string> out;
  if (const std::vector<Value>* values = find(id)) {
    for (const Value& v : *values) {
      if (const auto* s = std::get_if<std::string>(&v)) out.push_back(*s);
    }
  }
  return out;
}

std::optional<std::int32_t> Matches::int32(std::string_view id) const {
  return first_of<std::int32_t>(*this, id);
}

std::optional<double> Matches::number(std::string_view id) const {
  return first_of<double>(*this, id);
}

std::optional<std::size_t> Matches::choice(std::string_view id) const {
  if (auto c = first_of<Choice>(*this, id)) return c->index;
  return std::nullopt;
}

}  // namespace corv::cli
