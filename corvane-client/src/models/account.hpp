/*
 * Plain records for the account endpoints. Each has defaulted equality and a constexpr describe
 * overload, chosen by its json::Tag argument, that pairs every JSON key with the member it fills.
 * Keys are spelled exactly as the members are named, and identifiers and timestamps stay as text.
 */
#pragma once
// Records of the account side: the current user, teammates, projects and platform SSH keys.

#include <optional>
#include <string>
#include <vector>

#include "json/record.hpp"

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

// The first argument names the record; the fields follow in member order.
constexpr auto describe(json::Tag<MeResponse>) {
  return json::record(
      "MeResponse", json::field("id", &MeResponse::id), json::field("qid", &MeResponse::qid),
      json::field("email", &MeResponse::email), json::field("user_name", &MeResponse::user_name),
      json::field("organization_id", &MeResponse::organization_id),
      json::field("organization_role", &MeResponse::organization_role));
}

struct TeammateResponse {
  std::string id;
  std::string qid;
  std::optional<std::string> user_name;
  std::optional<std::string> email;
  std::optional<std::string> organization_role;
  // Project ids are a plain vector, so a teammate without projects has an empty list rather than
  // an absent one.
  std::vector<std::string> project_ids;
  // Kept as text; the optional stays empty when the record carries no deactivation time.
  std::optional<std::string> deactivated_at;

  bool operator==(const TeammateResponse&) const = default;
};

constexpr auto describe(json::Tag<TeammateResponse>) {
  return json::record("TeammateResponse", json::field("id", &TeammateResponse::id),
                      json::field("qid", &TeammateResponse::qid),
                      json::field("user_name", &TeammateResponse::user_name),
                      json::field("email", &TeammateResponse::email),
                      json::field("organization_role", &TeammateResponse::organization_role),
                      json::field("project_ids", &TeammateResponse::project_ids),
                      json::field("deactivated_at", &TeammateResponse::deactivated_at));
}

struct ProjectModel {
  std::string qid;
  std::string name;
  // Timestamps here are strings, not parsed times.
  std::string created_at;

  bool operator==(const ProjectModel&) const = default;
};

constexpr auto describe(json::Tag<ProjectModel>) {
  return json::record("ProjectModel", json::field("qid", &ProjectModel::qid),
                      json::field("name", &ProjectModel::name),
                      json::field("created_at", &ProjectModel::created_at));
}

// A platform SSH key, with the project it belongs to and its public key text.
struct NewSshKeyModel {
  std::string qid;
  std::string name;
  std::string project;
  std::string public_key;
  std::string created_at;
  // False for a record built in code until decoding sets it.
  bool required = false;

  bool operator==(const NewSshKeyModel&) const = default;
};

constexpr auto describe(json::Tag<NewSshKeyModel>) {
  return json::record("NewSshKeyModel", json::field("qid", &NewSshKeyModel::qid),
                      json::field("name", &NewSshKeyModel::name),
                      json::field("project", &NewSshKeyModel::project),
                      json::field("public_key", &NewSshKeyModel::public_key),
                      json::field("created_at", &NewSshKeyModel::created_at),
                      json::field("required", &NewSshKeyModel::required));
}

}  // namespace corv::models
