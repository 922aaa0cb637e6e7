#pragma once
// Which system call a thread of this process waits in, as /proc shows it: tests wait for a thread
// to reach a blocking call instead of sleeping.

#include <sys/syscall.h>
#include <sys/types.h>

#include <fstream>
#include <optional>
#include <string>

namespace corv::testing {

struct ThreadSyscall {
  long number = -1;
  unsigned long first_argument = 0;
};

// None while the thread runs, or when it is gone.
inline std::optional<ThreadSyscall> thread_syscall(pid_t thread) {
  std::ifstream file("/proc/self/task/" + std::to_string(thread) + "/syscall");
  std::string number, argument;
  if (!(file >> number >> argument) || number == "running" || number == "-1") return std::nullopt;
  return ThreadSyscall{std::stol(number), std::stoul(argument, nullptr, 16)};
}

inline bool in_syscall(pid_t thread, long number) {
  const auto now = thread_syscall(thread);
  return now && now->number == number;
}

}  // namespace corv::testing
