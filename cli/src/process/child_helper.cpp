#include "process/child_helper.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "util/all_signals_held.hpp"
#include "util/futex.hpp"
#include "util/os_error.hpp"

// The helper's frames live on a stack that its holder's frame owns and that it leaves without
// returning: no sanitizer marks are put there to be left behind.
#define CORV_NO_ASAN __attribute__((no_sanitize("address")))

namespace corv {

// Wakes a helper to read what cv asked of it. Anyone may send it; it asks nothing by itself.
constexpr int kWakeSignal = SIGUSR1;

// The helper runs on this much of its holder's stack: its own frames and `posix_spawnp`'s, which
// starts the program on a stack it maps for itself.
constexpr size_t kHelperStack = 64 * 1024;
constexpr size_t kHolderStack = kHelperStack + 192 * 1024;

// What the helper holds until its program runs: its report, the standard three (a program may
// inherit them) and the program's own three.
constexpr size_t kMostKept = 7;

struct HelperAccess {
  // --- In the helper: its maker's thread is held, so it may use that thread's state (errno), but
  // takes no lock and allocates nothing. System calls go straight to the kernel. ---

  [[noreturn]] static void leave(int code) {
    ::syscall(SYS_exit_group, code);
    __builtin_unreachable();
  }

  // The kernel's sigaction, for a disposition of the helper's own table only (it has a copy).
  struct KernelAction {
    void (*handler)(int);
    unsigned long flags;
    void (*restorer)();
    uint64_t mask;
  };

  static void close_quietly(int fd) { ::syscall(SYS_close, fd); }

  // Every descriptor but the `count` in `kept`: the host's open files (and their locks) are not
  // held while the program runs. Where close_range is refused, by listing /proc/self/fd.
  CORV_NO_ASAN static void close_all_but(const int* kept, size_t count) {
    int sorted[kMostKept];
    for (size_t i = 0; i < count; ++i) {
      size_t at = i;
      for (; at > 0 && sorted[at - 1] > kept[i]; --at) sorted[at] = sorted[at - 1];
      sorted[at] = kept[i];
    }
    bool closed = true;
    unsigned from = 0;
    for (size_t i = 0; i < count; ++i) {
      const auto fd = static_cast<unsigned>(sorted[i]);
      if (fd > from && ::syscall(SYS_close_range, from, fd - 1, 0U) != 0) closed = false;
      from = fd + 1;
    }
    if (::syscall(SYS_close_range, from, ~0U, 0U) != 0) closed = false;
    if (closed) return;
    const long dir =
        ::syscall(SYS_openat, AT_FDCWD, "/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return;
    struct Entry {
      uint64_t inode;
      int64_t offset;
      unsigned short length;
      unsigned char type;
      char name[];
    };
    alignas(8) char listing[4096];
    for (;;) {
      const long size = ::syscall(SYS_getdents64, dir, listing, sizeof listing);
      if (size <= 0) break;
      for (long at = 0; at < size;) {
        const auto* entry = reinterpret_cast<const Entry*>(listing + at);
        at += entry->length;
        if (entry->name[0] < '0' || entry->name[0] > '9') continue;
        int fd = 0;
        for (const char* digit = entry->name; *digit != '\0'; ++digit) fd = fd * 10 + *digit - '0';
        bool keep = fd == dir;
        for (size_t i = 0; i < count; ++i) keep = keep || fd == kept[i];
        if (!keep) close_quietly(fd);
      }
    }
    close_quietly(static_cast<int>(dir));
  }

  [[noreturn]] CORV_NO_ASAN static void wait_for_program(Helper& helper, pid_t program) {
    sigset_t taken;
    sigemptyset(&taken);
    sigaddset(&taken, SIGCHLD);
    sigaddset(&taken, kWakeSignal);
    uint32_t done = 0;
    for (;;) {
      // Before every wait: a request made before the program ran is acted on too.
      if (const uint32_t asked = helper.asked_.load(); asked > done) {
        const bool kill = asked == static_cast<uint32_t>(Helper::Ask::kill);
        ::syscall(SYS_kill, program, kill ? SIGKILL : SIGTERM);
        done = asked;
      }
      siginfo_t info;
      if (::syscall(SYS_rt_sigtimedwait, &taken, &info, nullptr, 8) != SIGCHLD) continue;
      int status = 0;
      if (::syscall(SYS_wait4, program, &status, WNOHANG, nullptr) == program) {
        helper.status_ = status;
        helper.has_status_.store(true);
        leave(0);
      }
    }
  }

  CORV_NO_ASAN static int be_helper(void* arg) {
    Helper& helper = *static_cast<Helper*>(arg);
    // Ends with the thread that made it, which lives until it has ended unless the host is killed:
    // a program must not keep a dead host's memory alive. A maker already gone is not seen by the
    // call, but by the parent it leaves.
    ::syscall(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
    if (::syscall(SYS_getppid) != helper.maker_) leave(1);
    // cv goes on from here: this copy of its descriptors is the helper's own.
    helper.pid_.store(static_cast<pid_t>(::syscall(SYS_getpid)));
    helper.cloned_.store(1);
    wake_all(helper.cloned_);
    // The program must leave its status here whatever cv's host set; still held off, SIGCHLD
    // waits for the wait below.
    const KernelAction plain{SIG_DFL, 0, nullptr, 0};
    ::syscall(SYS_rt_sigaction, SIGCHLD, &plain, nullptr, sizeof plain.mask);

    const ProgramStart& program = *helper.program_;
    const int report = helper.report_;
    // The standard three too: a program that inherits one takes it from here.
    int kept[kMostKept] = {report, 0, 1, 2};
    size_t count = 4;
    for (size_t i = 0; i < program.source_count_; ++i) kept[count++] = program.sources_[i];
    close_all_but(kept, count);
    // Asked to end before its program ran: it starts none.
    int error = ECANCELED;
    pid_t pid = -1;
    if (helper.asked_.load() == 0) {
      error =
          ::posix_spawnp(&pid, program.argv_[0].c_str(), &program.actions_, &program.attributes_,
                         program.argv_pointers_.data(), program.environment_pointers_.data());
    }
    [[maybe_unused]] const long told = ::syscall(SYS_write, report, &error, sizeof error);
    // The program has its own descriptors now.
    for (size_t i = 1; i < count; ++i) close_quietly(kept[i]);
    if (error != 0) leave(127);
    wait_for_program(helper, pid);
  }

  // --- In cv. ---

  // A thread of cv's, every signal held off, that makes the helper and is held until it has ended.
  // The helper's stack is part of this thread's own, below the frame that stays untouched.
  CORV_NO_ASAN static void* hold(void* arg) {
    auto* kept = static_cast<std::shared_ptr<Helper>*>(arg);
    Helper& helper = **kept;
    alignas(16) char stack[kHelperStack];
    const int pid = ::clone(be_helper, stack + sizeof stack, CLONE_VM | CLONE_VFORK, &helper);
    const int error = errno;
    if (helper.cloned_.load() == 0) {
      // No helper, or one that ended before it said it runs (killed): cv reaps it all the same.
      if (pid > 0) helper.pid_.store(pid);
      helper.clone_error_ = pid < 0 ? error : ECHILD;
      helper.cloned_.store(1);
      wake_all(helper.cloned_);
    }
    delete kept;
    return nullptr;
  }

  static CliResult<StartedHelper> start(std::unique_ptr<ProgramStart> program) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return cli_error(os_error_text(errno));
    Fd report(ends[0]);
    const Fd report_end(ends[1]);

    // Last: descriptors the host opened without close-on-exec stay out of the program as well.
    ::posix_spawn_file_actions_addclosefrom_np(&program->actions_, 3);
    std::shared_ptr<Helper> helper(new Helper());
    helper->program_ = std::move(program);
    helper->report_ = report_end.get();
    helper->maker_ = ::getpid();
    auto* kept = new std::shared_ptr<Helper>(helper);
    pthread_attr_t attributes;
    ::pthread_attr_init(&attributes);
    ::pthread_attr_setstacksize(&attributes, kHolderStack);
    int error = 0;
    {
      const AllSignalsHeld held;
      error = ::pthread_create(&helper->holder_, &attributes, hold, kept);
    }
    ::pthread_attr_destroy(&attributes);
    if (error != 0) {
      delete kept;
      return cli_error(os_error_text(error));
    }
    helper->holder_joined_ = false;
    while (helper->cloned_.load() == 0) wait_while(helper->cloned_, 0);

    if (helper->clone_error_ != 0) {
      if (const pid_t pid = helper->pid(); pid > 0) {
        int status = 0;
        while (::waitpid(pid, &status, __WALL) < 0 && errno == EINTR) {
        }
      }
      helper->program_status(0);
      return cli_error(os_error_text(helper->clone_error_));
    }
    return StartedHelper{std::move(helper), std::move(report)};
  }
};

ProgramStart::ProgramStart(std::vector<std::string> argv, std::vector<std::string> environment)
    : argv_(std::move(argv)), environment_(std::move(environment)) {
  for (std::string& text : argv_) argv_pointers_.push_back(text.data());
  argv_pointers_.push_back(nullptr);
  for (std::string& text : environment_) environment_pointers_.push_back(text.data());
  environment_pointers_.push_back(nullptr);
  ::posix_spawn_file_actions_init(&actions_);
  ::posix_spawnattr_init(&attributes_);
}

void ProgramStart::add_dup2(int from, int to) {
  sources_.at(source_count_++) = from;
  ::posix_spawn_file_actions_adddup2(&actions_, from, to);
}

ProgramStart::~ProgramStart() {
  ::posix_spawn_file_actions_destroy(&actions_);
  ::posix_spawnattr_destroy(&attributes_);
}

Helper::~Helper() {
  if (!holder_joined_) ::pthread_detach(holder_);
}

void Helper::ask(Ask what) {
  const auto wanted = static_cast<uint32_t>(what);
  uint32_t asked = asked_.load();
  while (asked < wanted && !asked_.compare_exchange_weak(asked, wanted)) {
  }
  ::kill(pid(), kWakeSignal);
}

int Helper::program_status(int helper_status) {
  if (!std::exchange(holder_joined_, true)) ::pthread_join(holder_, nullptr);
  return has_status_.load() ? status_ : helper_status;
}

CliResult<StartedHelper> start_helper(std::unique_ptr<ProgramStart> program) {
  return HelperAccess::start(std::move(program));
}

}  // namespace corv
