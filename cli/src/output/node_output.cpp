/*
 * Builds the node view of a bid or cluster: a numbered table of text rows, a JSON array of
 * instance objects, and the narrowing of a project's instances to a list of QIDs. The row and JSON
 * builders both walk a ProjectInstance list in its given order. select_listed_instances returns
 * that same type, so its result can feed either builder.
 */
#include "output/node_output.hpp"

#include <fmt/core.h>

#include <nlohmann/json.hpp>
#include <unordered_set>

#include "output/row_table.hpp"
#include "output/status_words.hpp"
#include "text/text_forms.hpp"

namespace corv {

namespace {

// An absent optional becomes JSON null, so the key is still present in every object.
nlohmann::json text_or_null(const std::optional<std::string>& text) {
  return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

}  // namespace

const TableRow& NodeRow::titles() {
  static const TableRow kTitles = {"#", "Name", "Status", "SSH", "Private IP"};
  return kTitles;
}

CellViews<5> NodeRow::cells() const { return {number, name, status, ssh, private_ip}; }

std::vector<NodeRow> build_node_rows(const std::vector<ProjectInstance>& nodes) {
  std::vector<NodeRow> rows;
  rows.reserve(nodes.size());
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const models::InstanceModel& instance = nodes[i].instance;
    rows.push_back(NodeRow{
        .number = fmt::format("{}", i),
        .name = escape_controls(instance.name),
        .status = std::string(status_word(instance.status)),
        .ssh = instance.ssh_destination
                   ? fmt::format("ubuntu@{}", escaped(*instance.ssh_destination))
                   : "-",
        .private_ip = instance.private_ip ? escape_controls(*instance.private_ip) : "-",
    });
  }
  return rows;
}

std::string build_node_table(const std::vector<NodeRow>& rows) { return render_rows(rows); }

nlohmann::json instance_json_objects(const std::vector<ProjectInstance>& nodes) {
  nlohmann::json objects = nlohmann::json::array();
  for (const ProjectInstance& node : nodes) {
    const models::InstanceModel& instance = node.instance;
    // Default nlohmann::json objects keep their keys in a std::map, so the dump lists them in byte
    // order whatever order they are written here.
    objects.push_back({
        {"created_at", instance.created_at},
        {"name", instance.name},
        {"private_ip", text_or_null(instance.private_ip)},
        {"qid", instance.qid},
        {"region", text_or_null(instance.region)},
        {"ssh_destination", text_or_null(instance.ssh_destination)},
        {"status", status_word(instance.status)},
    });
  }
  return objects;
}

std::vector<ProjectInstance> select_listed_instances(
    const std::vector<ProjectInstance>& project_instances,
    const std::vector<std::string>& listed_qids) {
  // The set holds views into listed_qids, which outlives it for this call. Hashing keeps the
  // selection linear instead of scanning the QID list once per entry.
  const std::unordered_set<std::string_view> listed(listed_qids.begin(), listed_qids.end());
  std::vector<ProjectInstance> selected;
  for (const ProjectInstance& entry : project_instances) {
    if (listed.contains(entry.instance.qid)) selected.push_back(entry);
  }
  return selected;
}

}  // namespace corv
