// Realistic bodies for every record: once with every optional present, once with every
// optional null, compared field by field through the debug form.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "json/debug_form.hpp"
#include "json/decode.hpp"
#include "models/models.hpp"

namespace corv::models {
namespace {

// Decodes body as T and returns either the debug form of the value or the display text of the
// decode error. Success and failure can therefore both be checked with one string comparison.
template <class T>
std::string read_debug(std::string_view body) {
  // The result converts to true only on success; otherwise its error() holds the decode failure.
  auto result = json::decode<T>(body);
  // Folding both branches into one string makes a failed decode show up as a readable mismatch
  // against the expected text instead of a dereference of an empty result.
  return result ? json::debug_form(*result) : json::display_text(result.error());
}

// Each record type is decoded twice: once with every optional field filled and once with every
// optional field null. The expected debug form prints optionals as Some(...) or None and required
// fields bare.
TEST(ModelsDecode, AccountRecords) {
  // The unknown "extra" key is ignored rather than rejected. The expected form lists only the six
  // declared fields, in declaration order rather than body order.
  EXPECT_EQ(read_debug<MeResponse>(R"({"id":"u-1","qid":"user_abc","email":"a@b.io",
      "user_name":"Ann","organization_id":"org-1","organization_role":"admin","extra":[1]})"),
            R"(MeResponse { id: "u-1", qid: "user_abc", email: "a@b.io", user_name: Some("Ann"), )"
            R"(organization_id: "org-1", organization_role: Some("admin") })");
  // Explicit nulls for the two optional fields decode to None. Required fields stay bare strings
  // even when they are one letter long.
  EXPECT_EQ(read_debug<MeResponse>(R"({"id":"u-1","qid":"q","email":"e","user_name":null,
      "organization_id":"o","organization_role":null})"),
            R"(MeResponse { id: "u-1", qid: "q", email: "e", user_name: None, )"
            R"(organization_id: "o", organization_role: None })");
  // A top-level JSON array decodes into a std::vector and prints as a bracketed list separated by
  // ", ". An empty project_ids array prints as [], and null optionals print as None.
  EXPECT_EQ(
      read_debug<std::vector<TeammateResponse>>(
          R"([{"id":"1","qid":"user_1","user_name":"Bo","email":"bo@x","organization_role":"member",
                "project_ids":["proj_1","proj_2"],"deactivated_at":"2024-05-01T00:00:00Z"},
                {"id":"2","qid":"user_2","user_name":null,"email":null,"organization_role":null,
                "project_ids":[],"deactivated_at":null}])"),
      R"([TeammateResponse { id: "1", qid: "user_1", user_name: Some("Bo"), email: Some("bo@x"), )"
      R"(organization_role: Some("member"), project_ids: ["proj_1", "proj_2"], )"
      R"(deactivated_at: Some("2024-05-01T00:00:00Z") }, TeammateResponse { id: "2", )"
      R"(qid: "user_2", user_name: None, email: None, organization_role: None, )"
      R"(project_ids: [], deactivated_at: None }])");
  // The escaped quotes in the second name are unescaped by decode and escaped again by the debug
  // form. That is why the expected text carries the same backslashes as the input.
  EXPECT_EQ(read_debug<std::vector<ProjectModel>>(
                R"([{"qid":"proj_1","name":"main","created_at":"2024-01-01T00:00:00Z"},
                    {"qid":"proj_2","name":"say \"hi\"","created_at":"2024-02-01T00:00:00Z"}])"),
            R"([ProjectModel { qid: "proj_1", name: "main", created_at: "2024-01-01T00:00:00Z" }, )"
            R"(ProjectModel { qid: "proj_2", name: "say \"hi\"", created_at: )"
            R"("2024-02-01T00:00:00Z" }])");
  // A JSON boolean decodes into a bool field and prints as a bare true.
  EXPECT_EQ(
      read_debug<std::vector<NewSshKeyModel>>(
          R"([{"qid":"sshkey_1","name":"laptop","project":"proj_1",
                "public_key":"ssh-ed25519 AAAA me@host","created_at":"2024-01-01","required":true}])"),
      R"([NewSshKeyModel { qid: "sshkey_1", name: "laptop", project: "proj_1", )"
      R"(public_key: "ssh-ed25519 AAAA me@host", created_at: "2024-01-01", required: true }])");
  // An empty array decodes to an empty vector and prints as "[]", not as an error.
  EXPECT_EQ(read_debug<std::vector<ProjectModel>>("[]"), "[]");
}

// Instance listings carry a data array plus an optional next_cursor; enum-valued status strings
// print as their variant names.
TEST(ModelsDecode, InstanceRecords) {
  // "STATUS_RUNNING" becomes the variant StatusRunning. An empty next_cursor string is kept as
  // Some(""), not folded into None, so an empty cursor stays distinct from a missing one.
  EXPECT_EQ(
      read_debug<GetInstancesResponse>(R"({"data":[
        {"qid":"inst_1","name":"node-0","project":"proj_1","created_at":"2024-03-01T10:00:00Z",
         "created_by":"user_1","instance_type":"it_8xa100","region":"us-east","bid":"bid_1",
         "reservation":"res_1","ssh_destination":"1.2.3.4:22","private_ip":"10.0.0.2",
         "status":"STATUS_RUNNING"},
        {"qid":"inst_2","name":"node-1","project":"proj_1","created_at":"2024-03-01T10:00:00Z",
         "created_by":"user_1","instance_type":"it_8xa100","region":null,"bid":null,
         "reservation":null,"ssh_destination":null,"private_ip":null,"status":"STATUS_ERROR"}],
        "next_cursor":""})"),
      R"(GetInstancesResponse { data: [InstanceModel { qid: "inst_1", name: "node-0", )"
      R"(project: "proj_1", created_at: "2024-03-01T10:00:00Z", created_by: "user_1", )"
      R"(instance_type: "it_8xa100", region: Some("us-east"), bid: Some("bid_1"), )"
      R"(reservation: Some("res_1"), ssh_destination: Some("1.2.3.4:22"), )"
      R"(private_ip: Some("10.0.0.2"), status: StatusRunning }, InstanceModel { qid: "inst_2", )"
      R"(name: "node-1", project: "proj_1", created_at: "2024-03-01T10:00:00Z", )"
      R"(created_by: "user_1", instance_type: "it_8xa100", region: None, bid: None, )"
      R"(reservation: None, ssh_destination: None, private_ip: None, status: StatusError }], )"
      R"(next_cursor: Some("") })");
  // With the next_cursor key absent altogether it decodes as None, so a missing optional key is
  // accepted just like an explicit null.
  EXPECT_EQ(read_debug<GetInstancesResponse>(R"({"data":[]})"),
            "GetInstancesResponse { data: [], next_cursor: None }");
  // A present optional key of the wrong type fails the whole decode instead of becoming None.
  // Column 26 is the 1-based position of the 5 in the body.
  EXPECT_EQ(read_debug<GetInstancesResponse>(R"({"data":[],"next_cursor":5})"),
            "invalid type: integer `5`, expected a string at line 1 column 26");
  // Integer fields keep zeros and negative values, for example bridge_count -1. Empty strings stay
  // "" in required string fields. Of these fields only network_type is optional, so only its null
  // becomes None.
  EXPECT_EQ(
      read_debug<std::vector<InstanceTypeModel>>(
          R"([{"qid":"it_1","name":"8xa100","num_cpus":96,"cpu_type":"EPYC","ram_gb":1024,
                "num_gpus":8,"gpu_type":"A100","gpu_memory_gb":80,"gpu_socket":"SXM4",
                "local_storage_gb":7000,"network_type":"infiniband","ib_count":8,"bridge_count":-1},
                {"qid":"it_2","name":"cpu","num_cpus":4,"cpu_type":"x","ram_gb":16,"num_gpus":0,
                "gpu_type":"","gpu_memory_gb":0,"gpu_socket":"","local_storage_gb":0,
                "network_type":null,"ib_count":0,"bridge_count":0}])"),
      R"([InstanceTypeModel { qid: "it_1", name: "8xa100", num_cpus: 96, cpu_type: "EPYC", )"
      R"(ram_gb: 1024, num_gpus: 8, gpu_type: "A100", gpu_memory_gb: 80, gpu_socket: "SXM4", )"
      R"(local_storage_gb: 7000, network_type: Some("infiniband"), ib_count: 8, )"
      R"(bridge_count: -1 }, InstanceTypeModel { qid: "it_2", name: "cpu", num_cpus: 4, )"
      R"(cpu_type: "x", ram_gb: 16, num_gpus: 0, gpu_type: "", gpu_memory_gb: 0, )"
      R"(gpu_socket: "", local_storage_gb: 0, network_type: None, ib_count: 0, )"
      R"(bridge_count: 0 }])");
  // InstanceStatus supports ordering comparisons, and a value compares less-or-equal to itself.
  EXPECT_LE(InstanceStatus::StatusRunning, InstanceStatus::StatusRunning);
  // StatusStopping orders after StatusRunning, so code comparing statuses by order sees stopping
  // as later than running.
  EXPECT_GT(InstanceStatus::StatusStopping, InstanceStatus::StatusRunning);
}

// Bid records nest a launch specification and carry a status that arrives in two JSON shapes.
TEST(ModelsDecode, BidRecords) {
  // The first bid's status is an object {"Paused":null} and the second's a bare string
  // "Preempting"; both decode to plain variants. limit_price stays an unparsed string, "$"
  // included. memory_gb -1 survives as Some(-1). The all-null nested specification gives None for
  // every optional.
  EXPECT_EQ(
      read_debug<GetBidsResponse>(R"({"data":[
        {"qid":"bid_1","name":"corv-1","project":"proj_1","created_by":"user_1",
         "created_at":"2024-03-01T10:00:00Z","deactivated_at":"2024-03-02T10:00:00Z",
         "limit_price":"$2.50","instance_quantity":2,"instance_type":"it_1","region":"us-east",
         "instances":["inst_1","inst_2"],
         "launch_specification":{"volumes":["vol_1"],"ssh_keys":["sshkey_1"],
           "startup_script":"echo hi","kubernetes_cluster":"clust_1","image_version":"v1",
           "memory_gb":-1},
         "status":{"Paused":null}},
        {"qid":"bid_2","name":"corv-2","project":"proj_1","created_by":"user_1",
         "created_at":"2024-03-01T10:00:00Z","deactivated_at":null,"limit_price":"1",
         "instance_quantity":1,"instance_type":"it_1","region":null,"instances":[],
         "launch_specification":{"volumes":[],"ssh_keys":[],"startup_script":null,
           "kubernetes_cluster":null,"image_version":null,"memory_gb":null},
         "status":"Preempting"}],"next_cursor":"abc"})"),
      R"(GetBidsResponse { data: [BidModel { qid: "bid_1", name: "corv-1", project: "proj_1", )"
      R"(created_by: "user_1", created_at: "2024-03-01T10:00:00Z", )"
      R"(deactivated_at: Some("2024-03-02T10:00:00Z"), limit_price: "$2.50", )"
      R"(instance_quantity: 2, instance_type: "it_1", region: Some("us-east"), )"
      R"(instances: ["inst_1", "inst_2"], launch_specification: LaunchSpecificationModel { )"
      R"(volumes: ["vol_1"], ssh_keys: ["sshkey_1"], startup_script: Some("echo hi"), )"
      R"(kubernetes_cluster: Some("clust_1"), image_version: Some("v1"), memory_gb: Some(-1) }, )"
      R"(status: Paused }, BidModel { qid: "bid_2", name: "corv-2", project: "proj_1", )"
      R"(created_by: "user_1", created_at: "2024-03-01T10:00:00Z", deactivated_at: None, )"
      R"(limit_price: "1", instance_quantity: 1, instance_type: "it_1", region: None, )"
      R"(instances: [], launch_specification: LaunchSpecificationModel { volumes: [], )"
      R"(ssh_keys: [], startup_script: None, kubernetes_cluster: None, image_version: None, )"
      R"(memory_gb: None }, status: Preempting }], next_cursor: Some("abc") })");
  // capacity may be zero or negative (-3) and prints as given. Prices stay strings, so "1.10"
  // keeps its trailing zero.
  EXPECT_EQ(read_debug<std::vector<AuctionModel>>(
                R"([{"qid":"auc_1","instance_type":"it_1","region":"us-east","capacity":0,
                "last_instance_price":"1.25","lowest_allocated_price":"1.10",
                "adjustable_memory":true,"default_image_version":"v2"},
                {"qid":"auc_2","instance_type":"it_2","region":"eu","capacity":-3,
                "last_instance_price":"0.5","lowest_allocated_price":null,
                "adjustable_memory":false,"default_image_version":null}])"),
            R"([AuctionModel { qid: "auc_1", instance_type: "it_1", region: "us-east", )"
            R"(capacity: 0, last_instance_price: "1.25", lowest_allocated_price: Some("1.10"), )"
            R"(adjustable_memory: true, default_image_version: Some("v2") }, AuctionModel { )"
            R"(qid: "auc_2", instance_type: "it_2", region: "eu", capacity: -3, )"
            R"(last_instance_price: "0.5", lowest_allocated_price: None, )"
            R"(adjustable_memory: false, default_image_version: None }])");
  EXPECT_EQ(read_debug<std::vector<AuctionModel>>("{}"),
            "invalid type: map, expected a sequence at line 1 column 0");
}

// Clusters go through the debug form; the billing check is inspected field by field to also cover
// its enum's wire text.
TEST(ModelsDecode, ClusterAndBillingRecords) {
  // The unknown "nodes" key is ignored even though it holds nested arrays and objects, and it does
  // not appear in the debug form.
  EXPECT_EQ(read_debug<KubernetesClusterModel>(
                R"({"qid":"clust_1","project":"proj_1","name":"k","region":"us","created_at":"t",
                "kube_host":"1.2.3.4","ssh_keys":["sshkey_1"],"instances":["inst_1"],
                "join_command":"kubeadm join","status":"Available","deleted_at":"d",
                "k8s_version":"1.29","user_qid":"user_1","nodes":{"a":[{}]}})"),
            R"(KubernetesClusterModel { qid: "clust_1", project: "proj_1", name: "k", )"
            R"(region: "us", created_at: "t", kube_host: Some("1.2.3.4"), ssh_keys: ["sshkey_1"], )"
            R"(instances: ["inst_1"], join_command: Some("kubeadm join"), status: Available, )"
            R"(deleted_at: Some("d"), k8s_version: "1.29", user_qid: Some("user_1") })");
  // The all-null cluster inside a one-element array: "Pending" maps to its variant, and each null
  // optional prints None.
  EXPECT_EQ(read_debug<std::vector<KubernetesClusterModel>>(
                R"([{"qid":"c","project":"p","name":"n","region":"r","created_at":"t",
                "kube_host":null,"ssh_keys":[],"instances":[],"join_command":null,
                "status":"Pending","deleted_at":null,"k8s_version":"1.29","user_qid":null}])"),
            R"([KubernetesClusterModel { qid: "c", project: "p", name: "n", region: "r", )"
            R"(created_at: "t", kube_host: None, ssh_keys: [], instances: [], join_command: None, )"
            R"(status: Pending, deleted_at: None, k8s_version: "1.29", user_qid: None }])");
  // Decoded directly rather than through read_debug, so the code and message fields can be
  // compared as values.
  auto billing = json::decode<BillingCheckResponse>(R"({"code":"payment_method_failed",
      "message":"Card declined"})");
  // ASSERT rather than EXPECT stops the test here, because the lines below dereference billing.
  ASSERT_TRUE(billing);
  EXPECT_EQ(billing->code, BillingCheckCode::PaymentMethodFailed);
  EXPECT_EQ(billing->message, "Card declined");
  // wire_text maps the variant back to the exact string that was decoded, so this code
  // round-trips.
  EXPECT_EQ(wire_text(billing->code), "payment_method_failed");
  // The same variable is reassigned with a second body; a null message leaves the optional empty,
  // which EXPECT_FALSE checks.
  billing = json::decode<BillingCheckResponse>(R"({"code":"ok","message":null})");
  ASSERT_TRUE(billing);
  EXPECT_EQ(billing->code, BillingCheckCode::Ok);
  EXPECT_FALSE(billing->message);
}

// A listing reads each page after the records of the pages before it.
TEST(ModelsDecode, PageReadAfterEarlierRecords) {
  // Builds the body of one bid whose qid is bid_n and name bn; for n = 2 it starts
  // {"qid":"bid_2","name":"b2". Doubled braces are fmt escapes for literal JSON braces, and {0}
  // repeats n in both places.
  const auto bid = [](int n) {
    return fmt::format(
        R"({{"qid":"bid_{0}","name":"b{0}","project":"p","created_by":"u","created_at":"t",)"
        R"("deactivated_at":null,"limit_price":"1","instance_quantity":1,"instance_type":"it",)"
        R"("region":null,"instances":[],"launch_specification":{{"volumes":[],"ssh_keys":[],)"
        R"("startup_script":null,"kubernetes_cluster":null,"image_version":null,)"
        R"("memory_gb":null}},"status":"Open"}})",
        n);
  };
  // Each case pairs a page body with the expected prefix of either the space-joined qids or the
  // error text. Only a prefix is needed because the check uses starts_with, so error positions
  // past the first words need not match. The leading-comma case fails at column 10, the position
  // of that comma.
  const struct {
    std::string body;
    std::string qids_or_error;
  } cases[] = {
      {fmt::format(R"({{"data":[{},{}]}})", bid(2), bid(3)), "bid_1 bid_2 bid_3"},
      {R"({"data":[]})", "bid_1"},
      // The page's first element is the first after its bracket, whatever came before.
      {fmt::format(R"({{"data":[,{}]}})", bid(2)), "expected value at line 1 column 10"},
      {fmt::format(R"({{"data":[{}{}]}})", bid(2), bid(3)), "expected `,` or `]`"},
  };
  // Every case starts from its own earlier page, so no case sees records appended by another.
  for (const auto& c : cases) {
    // The earlier page holds bid_1, so each successful expectation starts with "bid_1".
    GetBidsResponse earlier;
    // The result is dereferenced without a check, which relies on the helper body for n = 1 always
    // decoding.
    earlier.data.push_back(*json::decode<BidModel>(bid(1)));
    // This decode overload takes the earlier response by value and appends the page's records
    // after its existing data. An empty page leaves only bid_1.
    auto page = json::decode<GetBidsResponse>(c.body, std::move(earlier));
    std::string seen;
    if (page) {
      // The separator is added only once seen is non-empty, so "bid_1 bid_2 bid_3" has no leading
      // space.
      for (const BidModel& record : page->data) seen += (seen.empty() ? "" : " ") + record.qid;
    } else {
      // On failure the error text takes the place of the qids and is matched against the same
      // prefix.
      seen = json::display_text(page.error());
    }
    // Streaming seen prints the actual text when the prefix does not match.
    EXPECT_TRUE(seen.starts_with(c.qids_or_error)) << seen;
  }
}

}  // namespace
}  // namespace corv::models
