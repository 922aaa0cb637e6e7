/*
 * Each Runtime owns an io_context that only the driving thread runs, plus two thread pools built
 * empty that its own threads later join. A thread-local pointer tells code on any of these threads
 * which runtime it belongs to, and charge_lost_output_to is set alongside it. The mutex guards
 * every lazy thread start against the destructor's stopping_ flag.
 */
#include "util/runtime.hpp"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <asio/detached.hpp>
#include <asio/executor_work_guard.hpp>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "util/output.hpp"

namespace corv {
namespace {

// Set for a pool thread's whole life; set and restored around a drive.
thread_local Runtime* t_current = nullptr;

// Marks the driving thread for the time it drives, as a nested drive would expect.
class CurrentOnThisThread {
 public:
  CurrentOnThisThread(Runtime* runtime, LostOutput* lost_output)
      : previous_(t_current), previous_lost_(charge_lost_output_to(lost_output)) {
    t_current = runtime;
  }
  ~CurrentOnThisThread() {
    t_current = previous_;
    charge_lost_output_to(previous_lost_);
  }
  CurrentOnThisThread(const CurrentOnThisThread&) = delete;
  CurrentOnThisThread& operator=(const CurrentOnThisThread&) = delete;

 private:
  Runtime* previous_;
  LostOutput* previous_lost_;
};

// hardware_concurrency() may return 0; at least one worker is always counted.
unsigned cores() { return std::max(1u, std::thread::hardware_concurrency()); }

}  // namespace

Runtime::Runtime(LostOutput* lost_output)
    : lost_output_(lost_output), parent_at_start_(::getppid()) {}

void Runtime::start_thread(asio::thread_pool& pool) {
  try {
    // The thread marks itself first, then serves the pool until the pool is stopped.
    threads_.emplace_back([this, &pool] {
      t_current = this;
      charge_lost_output_to(lost_output_);
      pool.attach();
    });
  } catch (const std::system_error& e) {
    // Failing to create a std::thread surfaces as RuntimeThreadFailed, carrying the same error
    // code.
    throw RuntimeThreadFailed(e.code());
  }
}

Result<std::unique_ptr<Runtime>, std::string> Runtime::create(LostOutput* lost_output) {
  try {
    // The members' construction can throw; that becomes the Err text instead of an exception.
    return std::unique_ptr<Runtime>(new Runtime(lost_output));
  } catch (const std::system_error& e) {
    return Err{std::string(e.code().message())};
  } catch (const std::exception& e) {
    return Err{std::string(e.what())};
  }
}

Runtime::~Runtime() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // Taking the threads under the lock, with stopping_ set, keeps workers() and BlockingJob from
    // adding threads that would never be joined.
    threads.swap(threads_);
  }
  // Stop the pools first, then let the members' destructors drop every pending task.
  workers_.stop();
  blocking_.stop();
  for (std::thread& thread : threads) thread.join();
  main_.stop();
}

asio::thread_pool::executor_type Runtime::workers() {
  std::lock_guard lock(mutex_);
  // Starts cores() threads exactly once; after the destructor begins, only the executor is
  // returned.
  if (!workers_started_ && !stopping_) {
    workers_started_ = true;
    for (unsigned i = cores(); i > 0; --i) start_thread(workers_);
  }
  return workers_.get_executor();
}

// Blocking jobs are stdin and key reads, a local key search and, where the kernel has no pidfd,
// one wait per child: rarely more than one at a time, never more than this many threads.
Runtime::BlockingJob::BlockingJob(Runtime& runtime) : runtime_(runtime) {
  std::lock_guard lock(runtime_.mutex_);
  // With 2 threads started and 2 busy, a third job gives 3 > 2, so a third thread starts. Once
  // max(4, cores()) threads exist, further jobs queue.
  if (runtime_.blocking_busy_ + 1 > runtime_.blocking_threads_ &&
      runtime_.blocking_threads_ < std::max(4u, cores()) && !runtime_.stopping_) {
    runtime_.start_thread(runtime_.blocking_);
    ++runtime_.blocking_threads_;
  }
  ++runtime_.blocking_busy_;
}

Runtime::BlockingJob::~BlockingJob() {
  std::lock_guard lock(runtime_.mutex_);
  --runtime_.blocking_busy_;
}

unsigned Runtime::threads_started() {
  std::lock_guard lock(mutex_);
  // Workers are started all at once, so cores() counts them.
  return (workers_started_ ? cores() : 0) + blocking_threads_;
}

void Runtime::drive(const bool& done) {
  CurrentOnThisThread current(this, lost_output_);
  // The guard keeps run_one from returning at once on an empty queue. restart() clears the stopped
  // state that a previous drive leaves behind.
  auto guard = asio::make_work_guard(main_);
  main_.restart();
  // `done` is set by the root task's completion handler, which runs on this thread inside run_one.
  while (!done) {
    main_.run_one();
  }
}

Runtime& current_runtime() {
  Runtime* runtime = t_current;
  if (runtime == nullptr) throw std::logic_error("no runtime is running");
  return *runtime;
}

void spawn_detached(asio::awaitable<void> task, const char* name) {
  spawn_detached(current_runtime().workers(), std::move(task), name);
}

void spawn_detached(asio::thread_pool::executor_type executor, asio::awaitable<void> task,
                    const char* name) {
  // Only a task that ends by an exception is reported; a normal end prints nothing.
  asio::co_spawn(executor, std::move(task), [name](std::exception_ptr e) {
    if (!e) return;
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      print_err("task '{}' panicked: {}\n", name, ex.what());
    } catch (...) {
      print_err("task '{}' panicked\n", name);
    }
  });
}

}  // namespace corv
