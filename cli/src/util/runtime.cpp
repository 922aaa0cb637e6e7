#include "util/runtime.hpp"

#include <pthread.h>

#include <asio/detached.hpp>
#include <asio/executor_work_guard.hpp>
#include <atomic>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "util/output.hpp"

namespace corv {
namespace {

std::atomic<Runtime*> g_current{nullptr};

}  // namespace

Runtime::Runtime(unsigned worker_count, unsigned blocking_count)
    : workers_(worker_count), blocking_(blocking_count) {}

Result<std::unique_ptr<Runtime>, std::string> Runtime::create() {
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  try {
    std::unique_ptr<Runtime> runtime(new Runtime(cores, std::max(4u, cores)));
    g_current.store(runtime.get());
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
  workers_.join();
  blocking_.join();
  main_.stop();
  Runtime* self = this;
  g_current.compare_exchange_strong(self, nullptr);
}

void Runtime::drive(const bool& done) {
  auto guard = asio::make_work_guard(main_);
  main_.restart();
  while (!done) {
    main_.run_one();
  }
}

Runtime& current_runtime() {
  Runtime* runtime = g_current.load();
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
