/*
 * Answers the questions a record reader asks about a node. position formats the node's mark, which
 * is already counted from 1. kind_name gives the article form used in messages. is_null accepts
 * only the plain null spellings.
 */
#include "yaml/yaml_values.hpp"

#include <fmt/core.h>

namespace corv::yaml {

std::string position(const Node& node) {
  return fmt::format("at line {} column {}", node.mark.line, node.mark.column);
}

const char* kind_name(const Node& node) {
  switch (node.kind) {
    case NodeKind::mapping:
      return "a mapping";
    case NodeKind::sequence:
      return "a sequence";
    default:
      return "a scalar";
  }
}

bool is_null(const Node& node) {
  // A quoted "null" is a string. A plain "null" tagged as anything other than null is not null
  // either.
  if (!node.is_scalar() || node.style != ScalarStyle::plain) return false;
  if (!node.tag.empty() && node.tag != "tag:yaml.org,2002:null") return false;
  const std::string& t = node.text;
  return t.empty() || t == "~" || t == "null" || t == "Null" || t == "NULL";
}

}  // namespace corv::yaml
