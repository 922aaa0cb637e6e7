#pragma once
// What readers of records out of a YAML tree need to say about a node: where it stands, what
// kind it is, and whether it is the null value.

#include <string>

#include "yaml/yaml.hpp"

namespace corv::yaml {

// "at line {} column {}"
std::string position(const Node& node);

// "a mapping", "a sequence" or "a scalar".
const char* kind_name(const Node& node);

// A plain empty, "~", "null", "Null" or "NULL" scalar, untagged or tagged as null.
bool is_null(const Node& node);

}  // namespace corv::yaml
