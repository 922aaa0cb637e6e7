/*
 * Builders for minimal bid, cluster, instance and instance-type records, plus names_of, shared by
 * the output tests. Each record gets project proj_1. A builder that takes no qid derives it from
 * the name.
 */
#pragma once
// Small records for the output tests: only the fields the output reads are filled.

#include <string>
#include <vector>

#include "models/models.hpp"
#include "output/listed_records.hpp"

namespace corv::testing {

inline models::BidModel bid(std::string name, models::BidStatus status, std::string created_at) {
  models::BidModel b;
  // qid is built before name is moved from, because the move leaves name in an unspecified state.
  b.qid = "bid_" + name;
  b.name = std::move(name);
  b.project = "proj_1";
  b.created_by = "user_1";
  b.created_at = std::move(created_at);
  b.limit_price = "$1.00";
  b.instance_quantity = 1;
  b.instance_type = "it_h100";
  b.status = status;
  return b;
}

inline models::KubernetesClusterModel cluster(std::string name, models::ClusterStatus status,
                                              std::string created_at) {
  models::KubernetesClusterModel c;
  // As with bids, qid reads name before the move below.
  c.qid = "clust_" + name;
  c.project = "proj_1";
  c.name = std::move(name);
  c.region = "us-east-1";
  c.created_at = std::move(created_at);
  c.status = status;
  return c;
}

inline models::InstanceModel instance(std::string qid, std::string name) {
  models::InstanceModel i;
  i.qid = std::move(qid);
  i.name = std::move(name);
  i.project = "proj_1";
  i.created_at = "2025-03-01T10:00:00Z";
  i.created_by = "user_1";
  i.instance_type = "it_h100";
  // Every instance starts as running. Tests that need another status overwrite it.
  i.status = models::InstanceStatus::StatusRunning;
  return i;
}

inline ProjectInstance project_instance(std::string qid, std::string name) {
  // The second member repeats the project that the instance record already carries.
  return ProjectInstance{instance(std::move(qid), std::move(name)), "proj_1"};
}

inline models::InstanceTypeModel instance_type(std::string qid, std::string name) {
  models::InstanceTypeModel t;
  t.qid = std::move(qid);
  t.name = std::move(name);
  t.gpu_type = "H100";
  t.num_gpus = 8;
  t.gpu_memory_gb = 80;
  t.ram_gb = 1024;
  return t;
}

template <class Record>
std::vector<std::string> names_of(const std::vector<Record>& records) {
  std::vector<std::string> names;
  for (const Record& r : records) names.push_back(r.name);
  return names;
}

}  // namespace corv::testing
