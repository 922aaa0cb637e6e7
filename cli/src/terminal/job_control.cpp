#include "terminal/job_control.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <string>

#include "util/fd.hpp"

namespace corv {
namespace {

// The next space-separated field of `text`, which is consumed up to its end.
std::string_view next_field(std::string_view& text) {
  const size_t start = text.find_first_not_of(' ');
  if (start == std::string_view::npos) {
    text = {};
    return {};
  }
  text.remove_prefix(start);
  const size_t end = std::min(text.find(' '), text.size());
  std::string_view field = text.substr(0, end);
  text.remove_prefix(end);
  return field;
}

bool parse_pid(std::string_view field, pid_t& pid) {
  const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), pid);
  return error == std::errc() && end == field.data() + field.size();
}

enum class Link { yes, no, unknown };

// Whether a process whose parent is `parent` ties `group` to its session: the parent is in
// another group of the same session.
Link links_to_session(pid_t parent, pid_t group, pid_t session) {
  if (parent <= 0) return Link::no;  // no parent at all
  const auto place = read_process_place(parent);
  if (!place) return Link::unknown;
  return place->group != group && place->session == session ? Link::yes : Link::no;
}

// Whether `pid`, a live member of `group`, ties it to its session through its parent.
Link member_links_to_session(pid_t pid, pid_t group, pid_t session) {
  const auto member = read_process_place(pid);
  // A member that has ended counts no more, as for the kernel.
  if (!member || member->group != group || member->state == 'Z') return Link::no;
  return links_to_session(member->parent, group, session);
}

// The member that tied the group to the session at the last look: mostly it still does, and a
// look at it and its parent spares reading every process's stat (cv started by a wrapper in its
// own job waits in the background as long as the user leaves it there). A stale pid is only a
// place to look first.
std::atomic<pid_t> g_last_tie{0};

bool is_pid(const char* name, pid_t& pid) {
  return name[0] >= '1' && name[0] <= '9' && parse_pid(name, pid);
}

}  // namespace

bool terminal_without_job_control(int fd) {
  struct termios mode;
  // tcgetpgrp fails with ENOTTY on what is no terminal at all, too.
  return ::tcgetattr(fd, &mode) == 0 && ::tcgetpgrp(fd) < 0 && errno == ENOTTY;
}

std::optional<ProcessPlace> parse_process_place(std::string_view stat) {
  const size_t close = stat.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view rest = stat.substr(close + 1);
  ProcessPlace place;
  const std::string_view state = next_field(rest);
  if (state.size() != 1) return std::nullopt;
  place.state = state[0];
  if (!parse_pid(next_field(rest), place.parent) || !parse_pid(next_field(rest), place.group) ||
      !parse_pid(next_field(rest), place.session)) {
    return std::nullopt;
  }
  return place;
}

std::optional<ProcessPlace> read_process_place(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return std::nullopt;
  // The name is at most 15 bytes, and the fields wanted come right after it.
  char buffer[512];
  ssize_t n;
  do {
    n = ::read(file.get(), buffer, sizeof buffer);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return std::nullopt;
  return parse_process_place(std::string_view(buffer, static_cast<size_t>(n)));
}

bool process_group_orphaned() {
  const pid_t group = ::getpgrp();
  const pid_t session = ::getsid(0);
  // Most often our own parent is the shell that holds the group: no need to look further.
  if (links_to_session(::getppid(), group, session) != Link::no) return false;
  const pid_t last = g_last_tie.load(std::memory_order_relaxed);
  if (last > 0 && member_links_to_session(last, group, session) != Link::no) return false;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return false;
  bool linked = false;
  while (const dirent* entry = ::readdir(proc)) {
    pid_t pid = 0;
    if (!is_pid(entry->d_name, pid)) continue;
    if (member_links_to_session(pid, group, session) != Link::no) {
      g_last_tie.store(pid, std::memory_order_relaxed);
      linked = true;
      break;
    }
  }
  ::closedir(proc);
  return !linked;
}

}  // namespace corv
