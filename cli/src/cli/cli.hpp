#pragma once
// The parsed command line handed to the commands: one record per command, owning its texts.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace corv {

// The `--state` values of `instance list`, in the order help lists them.
enum class StatusFilter {
  allocated,
  pending,
  open,
  starting,
  running,
  paused,
  preempting,
  completed,
  failed,
  cancelled,
};

// The value as written on the command line ("allocated").
std::string_view status_filter_name(StatusFilter filter);
// The bid status text sent as the bid list's status filter ("Allocated"); empty for no filter.
std::string_view bid_status_text(std::optional<StatusFilter> filter);

// The arguments of `ssh` and `instance ssh`.
struct SshArgs {
  std::optional<std::string> bid_name;
  std::optional<std::int32_t> node;
  bool show = false;
  bool no_wait = false;
  std::vector<std::string> command;  // the remote command's words, kept apart

  bool operator==(const SshArgs&) const = default;
};

struct InstanceCommand {
  struct List {
    bool all = false;
    std::optional<StatusFilter> state;
    std::optional<std::int32_t> limit;
    bool json = false;
    bool operator==(const List&) const = default;
  };
  struct Create {
    std::string instance_type;
    std::string region;
    std::optional<std::string> name;
    double max_price_per_hour = 0;
    std::int32_t num_instances = 1;
    std::optional<std::string> project;
    std::optional<std::string> k8s;
    bool wait = false;
    bool dry_run = false;
    bool watch = false;
    bool json = false;
    bool operator==(const Create&) const = default;
  };
  struct Delete {
    std::optional<std::string> bid_name;
    bool yes = false;
    bool all = false;
    std::optional<std::string> name_pattern;
    bool operator==(const Delete&) const = default;
  };
  struct Info {
    std::optional<std::string> bid_name;
    bool json = false;
    bool operator==(const Info&) const = default;
  };
  struct ListTypes {
    std::optional<std::string> region;
    bool verbose = false;
    bool json = false;
    bool operator==(const ListTypes&) const = default;
  };
  struct Ssh {
    SshArgs args;
    bool operator==(const Ssh&) const = default;
  };

  std::variant<List, Create, Delete, Info, ListTypes, Ssh> command;
  bool operator==(const InstanceCommand&) const = default;
};

struct K8sCommand {
  struct List {
    bool all = false;
    bool json = false;
    bool operator==(const List&) const = default;
  };
  struct Info {
    std::optional<std::string> cluster;
    bool json = false;
    bool operator==(const Info&) const = default;
  };
  struct Ssh {
    std::optional<std::string> cluster;
    bool show = false;
    std::optional<std::string> identity;
    std::vector<std::string> command;
    bool operator==(const Ssh&) const = default;
  };
  struct UpdateKubeconfig {
    std::optional<std::string> cluster;
    std::optional<std::string> identity;
    bool yes = false;
    bool no_backup = false;
    bool skip_validation = false;
    bool operator==(const UpdateKubeconfig&) const = default;
  };

  std::variant<List, Info, Ssh, UpdateKubeconfig> command;
  bool operator==(const K8sCommand&) const = default;
};

struct CliCommand {
  struct Setup {
    bool check = false;
    bool operator==(const Setup&) const = default;
  };
  struct Ssh {
    SshArgs args;
    bool operator==(const Ssh&) const = default;
  };
  struct Instance {
    InstanceCommand command;
    bool operator==(const Instance&) const = default;
  };
  struct K8s {
    K8sCommand command;
    bool operator==(const K8s&) const = default;
  };

  std::variant<Setup, Ssh, Instance, K8s> command;
  bool operator==(const CliCommand&) const = default;
};

struct Cli {
  std::optional<CliCommand> command;  // absent: no command of this program was named
  std::vector<std::string> args;      // the pass-through words, for the sibling program
  bool operator==(const Cli&) const = default;
};

}  // namespace corv
