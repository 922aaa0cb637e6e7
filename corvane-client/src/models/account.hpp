#pragma once
// Records of the account side: the current user, teammates, projects and platform SSH keys.

#include <optional>
#include <string>
#include <vector>

namespace corv::models {

struct MeResponse {
  std::string id;
  std::string qid;
  std::string email;
  std::optional<std::string> user_name;
  std::string organization_id;
  std::optional<std::string> organization_role;

  bool operator==(const MeResponse&) const = default;
};

struct TeammateResponse {
  std::string id;
  std::string qid;
  std::optional<std::string> user_name;
  std::optional<std::string> email;
  std::optional<std::string> organization_role;
  std::vector<std::string> project_ids;
  std::optional<std::string> deactivated_at;

  bool operator==(const TeammateResponse&) const = default;
};

struct ProjectModel {
  std::string qid;
  std::string name;
  std::string created_at;

  bool operator==(const ProjectModel&) const = default;
};

struct NewSshKeyModel {
  std::string qid;
  std::string name;
  std::string project;
  std::string public_key;
  std::string created_at;
  bool required = false;

  bool operator==(const NewSshKeyModel&) const = default;
};

}  // namespace corv::models
