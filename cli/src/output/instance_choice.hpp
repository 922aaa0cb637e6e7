#pragma once
// One entry of the ssh instance picker.

#include "output/listed_records.hpp"

namespace corv {

struct InstanceChoice {
  ProjectInstance entry;
  bool available = false;  // running: the only entries a session can be opened on

  bool operator==(const InstanceChoice&) const = default;
};

}  // namespace corv
