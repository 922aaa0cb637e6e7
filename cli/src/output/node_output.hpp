#pragma once
// The nodes of a bid or cluster in the info commands: the node table and the instance JSON
// objects, and the choice of those nodes from a project's instance list.

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "output/listed_records.hpp"
#include "text/table.hpp"

namespace corv {

struct NodeRow {
  std::string number;  // position in the given order, from 0
  std::string name;
  std::string status;      // the case name, never coloured
  std::string ssh;         // "ubuntu@{}" or "-"
  std::string private_ip;  // or "-"

  static const TableRow& titles();
  CellViews<5> cells() const;
};

std::vector<NodeRow> build_node_rows(const std::vector<ProjectInstance>& nodes);
std::string build_node_table(const std::vector<NodeRow>& rows);

// A JSON array with one object per node: created_at, name, private_ip, qid, region,
// ssh_destination (absent texts as null) and status (the case name).
nlohmann::json instance_json_objects(const std::vector<ProjectInstance>& nodes);

// The entries of `project_instances`, in that list's order, whose QID is one of `listed_qids`
// (byte for byte). Each entry is taken once however often its QID is listed; unknown QIDs are
// ignored.
std::vector<ProjectInstance> select_listed_instances(
    const std::vector<ProjectInstance>& project_instances,
    const std::vector<std::string>& listed_qids);

}  // namespace corv
