/*
 * Checks the text of the cluster SSH choices and which SSH key names are selected, using a helper
 * that builds clusters with a fixed region.
 */
#include <gtest/gtest.h>

#include "commands/kubernetes/ssh.hpp"

namespace corv {
namespace {

models::KubernetesClusterModel cluster(std::string name, std::string project,
                                       std::optional<std::string> host,
                                       models::ClusterStatus status) {
  models::KubernetesClusterModel c;
  c.name = std::move(name);
  c.project = std::move(project);
  c.region = "eu-west1-b";
  c.kube_host = std::move(host);
  c.status = status;
  return c;
}

TEST(K8sSsh, ChoicesNameTheProjectAndHost) {
  const NameMap projects{{"proj_1", "research"}};
  // A project missing from the name map shows as '?', and a cluster without a host shows '-' in
  // the last column.
  EXPECT_EQ(format_cluster_ssh_choices(
                {cluster("a", "proj_1", "203.0.113.1", models::ClusterStatus::Available),
                 cluster("b", "proj_9", std::nullopt, models::ClusterStatus::Pending)},
                projects),
            (std::vector<std::string>{"a | research | eu-west1-b | Available | 203.0.113.1",
                                      "b | ? | eu-west1-b | Pending | -"}));
}

TEST(K8sSsh, KeysInThePlatformOrder) {
  std::vector<models::NewSshKeyModel> keys(3);
  keys[0].qid = "k1", keys[0].name = "one";
  keys[1].qid = "k2", keys[1].name = "two";
  keys[2].qid = "k3", keys[2].name = "three";
  // Names follow the order of the keys vector, not the order of the QIDs asked for. An unknown QID
  // such as kx drops out, and matching is case-sensitive, so 'K1' finds nothing.
  EXPECT_EQ(select_cluster_ssh_keys(keys, {"k3", "kx", "k1"}),
            (std::vector<std::string>{"one", "three"}));
  EXPECT_TRUE(select_cluster_ssh_keys(keys, {"K1"}).empty());
}

}  // namespace
}  // namespace corv
