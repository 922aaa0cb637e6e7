#pragma once
// Shapes in which the operations layer hands listed records to the commands and the output
// forms.

#include <string>
#include <unordered_map>

#include "models/instance.hpp"

namespace corv {

// An instance together with the project text it was listed under.
struct ProjectInstance {
  models::InstanceModel instance;
  std::string project;

  bool operator==(const ProjectInstance&) const = default;
};

// Instance types by QID; a later record with the same QID replaces the earlier one.
using InstanceTypeMap = std::unordered_map<std::string, models::InstanceTypeModel>;

}  // namespace corv
