#include "util/runtime.hpp"

#include <pthread.h>

#include <asio/detached.hpp>
#include <asio/executor_work_guard.hpp>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "util/output.hpp"

namespace corv {
namespace {

thread_local Runtime* t_current = nullptr;

// Marks the driving thread for the time it drives, as a nested drive would expect.
class CurrentOnThisThread {
 public:
  explicit CurrentOnThisThread(Runtime* runtime) : previous_(t_current) { t_current = runtime; }
  ~CurrentOnThisThread() { t_current = previous_; }
  CurrentOnThisThread(const CurrentOnThisThread&) = delete;
  CurrentOnThisThread& operator=(const CurrentOnThisThread&) = delete;

 private:
  Runtime* previous_;
};

}  // namespace

Runtime::Runtime() = default;

void Runtime::start_threads(asio::thread_pool& pool, unsigned count) {
  for (unsigned i = 0; i < count; ++i) {
    threads_.emplace_back([this, &pool] {
      t_current = this;
      pool.attach();
    });
  }
}

Result<std::unique_ptr<Runtime>, std::string> Runtime::create() {
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  try {
    std::unique_ptr<Runtime> runtime(new Runtime());
    runtime->start_threads(runtime->workers_, cores);
    runtime->start_threads(runtime->blocking_, std::max(4u, cores));
    return runtime;
  } catch (const std::system_error& e) {
    return Err{std::string(e.code().message())};
  } catch (const std::exception& e) {
    return Err{std::string(e.what())};
  }
}

Runtime::~Runtime() {
  // Stop the pools first, then let the members' destructors drop every pending task.
  workers_.stop();
  blocking_.stop();
  for (std::thread& thread : threads_) thread.join();
  main_.stop();
}

void Runtime::drive(const bool& done) {
  CurrentOnThisThread current(this);
  auto guard = asio::make_work_guard(main_);
  main_.restart();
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
  asio::co_spawn(current_runtime().workers(), std::move(task), [name](std::exception_ptr e) {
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
