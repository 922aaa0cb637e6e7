#pragma once
// What a successful parse found: per command on the chosen path, the arguments given (by id)
// and the sub-command chosen below it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/command.hpp"

namespace corv::cli {

struct Matches {
  std::string command;
  // Arguments in the order first given; a flag has no values.
  std::vector<std::pair<std::string, std::vector<Value>>> args;
  std::unique_ptr<Matches> subcommand;

  const std::vector<Value>* find(std::string_view id) const;
  std::vector<Value>& insert(const std::string& id);

  bool flag(std::string_view id) const { return find(id) != nullptr; }
  std::optional<std::string> text(std::string_view id) const;
  std::vector<std::string> texts(std::string_view id) const;
  std::optional<std::int32_t> int32(std::string_view id) const;
  std::optional<double> number(std::string_view id) const;
  std::optional<std::size_t> choice(std::string_view id) const;
};

}  // namespace corv::cli
