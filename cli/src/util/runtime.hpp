#pragma once
// The async runtime of one `run` call: the calling thread drives the root task alone, spawned
// tasks run on a pool of one worker per core, and blocking work has a pool of its own. No thread
// starts before it is needed: the workers on first use (`--help` starts none), and a blocking
// thread only when every one started so far is busy. When the runtime is destroyed every task
// still alive is dropped without being resumed, and nothing more: the process never ends inside
// the drop (the signal watcher is a thread of the process, not of a runtime). Several runtimes may
// live at once (`run` called from several Python threads): each thread of a runtime, and the
// thread driving it, knows its own.

#include <sys/types.h>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <type_traits>
#include <vector>

#include "result.hpp"

namespace corv {

class LostOutput;

// A thread of the runtime that could not start (the process or its user is out of threads): the
// run fails as a runtime that cannot be built does.
class RuntimeThreadFailed : public std::system_error {
 public:
  using std::system_error::system_error;
};

class Runtime {
 public:
  // Fails with the system error's text when the runtime cannot be set up; starts no thread.
  // Standard output's writes that its threads lose are charged to `lost_output`, which outlives
  // the runtime: a run reads it once every thread of its runtime is gone.
  static Result<std::unique_ptr<Runtime>, std::string> create(LostOutput* lost_output = nullptr);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Drives `task` on the calling thread until it completes. An exception escaping the task is
  // rethrown here.
  template <class T>
  T block_on(asio::awaitable<T> task) {
    std::optional<T> result;
    std::exception_ptr failure;
    bool done = false;
    // Asio wants default-constructible results; keep ours in the caller's frame instead.
    auto root = [](asio::awaitable<T> inner, std::optional<T>& out) -> asio::awaitable<void> {
      out.emplace(co_await std::move(inner));
    };
    asio::co_spawn(main_, root(std::move(task), result), [&](std::exception_ptr e) {
      failure = e;
      done = true;
    });
    drive(done);
    if (failure) std::rethrow_exception(failure);
    return std::move(*result);
  }

  // Starts the workers on the first call; throws RuntimeThreadFailed when they cannot start.
  asio::thread_pool::executor_type workers();

  // One job's claim on the blocking pool, held while the job runs: claiming starts a thread
  // when every started one is taken.
  class BlockingJob {
   public:
    explicit BlockingJob(Runtime& runtime);
    ~BlockingJob();
    BlockingJob(const BlockingJob&) = delete;
    BlockingJob& operator=(const BlockingJob&) = delete;
    asio::thread_pool::executor_type executor() { return runtime_.blocking_.get_executor(); }

   private:
    Runtime& runtime_;
  };

  // Threads started so far, of every pool.
  unsigned threads_started();

  // cv's parent process as the run began (see terminal/launcher_watch.hpp).
  pid_t parent_at_start() const { return parent_at_start_; }

 private:
  explicit Runtime(LostOutput* lost_output);
  void start_thread(asio::thread_pool& pool);  // with mutex_ held
  void drive(const bool& done);

  LostOutput* const lost_output_;
  const pid_t parent_at_start_;
  asio::io_context main_;
  // Empty pools: our own threads attach to them after marking themselves as this runtime's.
  asio::thread_pool workers_{0};
  asio::thread_pool blocking_{0};

  std::mutex mutex_;
  bool stopping_ = false;
  bool workers_started_ = false;
  unsigned blocking_threads_ = 0;
  unsigned blocking_busy_ = 0;
  std::vector<std::thread> threads_;
};

// The runtime of the `run` call whose task runs on this thread; only valid while a task of it
// runs.
Runtime& current_runtime();

// Spawns `task` on the worker pool (or on `executor`) and forgets it. An exception escaping it is
// reported on standard error (as a crash of that task alone) and the rest of the command goes on.
void spawn_detached(asio::awaitable<void> task, const char* name);
void spawn_detached(asio::thread_pool::executor_type executor, asio::awaitable<void> task,
                    const char* name);

// Runs `work` on the blocking pool and resumes the caller with its result.
template <class F>
auto run_blocking(F work) -> asio::awaitable<std::invoke_result_t<F&>> {
  using R = std::invoke_result_t<F&>;
  // Asio wants a default-constructible result from the pool; an optional is one, whatever R is.
  // Named closure first: a capturing temporary inside co_await is destroyed twice on g++ 12.
  auto job = [work = std::move(work)]() mutable -> asio::awaitable<std::optional<R>> {
    co_return std::optional<R>(work());
  };
  Runtime::BlockingJob claim(current_runtime());
  std::optional<R> result =
      co_await asio::co_spawn(claim.executor(), std::move(job), asio::use_awaitable);
  co_return std::move(*result);
}

}  // namespace corv
