#include "fork_guard.hpp"

#include <pthread.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdlib>

namespace corv {
namespace {

struct Guarded {
  std::mutex* lock;
  void (*in_child)();
};

// A fixed table: a fork may come while a guard is added, and must find no allocation half done.
struct Guards {
  std::mutex mutex;
  std::array<Guarded, 16> table{};
  std::size_t count = 0;
  bool handlers_registered = false;
  // Set once, before any fork can need it.
  std::atomic<const ForkHooks*> outermost{nullptr};
};

// Constant-initialised, so ready before any module's set-up registers its lock in it.
constinit Guards g_guards;

// Taken in one order, released in the other; the outermost hook around them all.
void take_all() {
  Guards& all = g_guards;
  if (const ForkHooks* outermost = all.outermost.load()) outermost->prepare();
  all.mutex.lock();
  for (std::size_t i = 0; i < all.count; ++i) all.table[i].lock->lock();
}

void release_all(bool in_child) {
  Guards& all = g_guards;
  for (std::size_t i = all.count; i-- > 0;) {
    if (in_child && all.table[i].in_child != nullptr) all.table[i].in_child();
    all.table[i].lock->unlock();
  }
  all.mutex.unlock();
  if (const ForkHooks* outermost = all.outermost.load()) {
    in_child ? outermost->child() : outermost->parent();
  }
}

// Under the table's lock: no guard returns before a fork would wait for its lock.
void register_handlers(Guards& all) {
  if (all.handlers_registered) return;
  ::pthread_atfork(
      take_all, [] { release_all(false); }, [] { release_all(true); });
  all.handlers_registered = true;
}

}  // namespace

void guard_across_fork(std::mutex& lock, void (*in_child)()) {
  Guards& all = g_guards;
  std::lock_guard held(all.mutex);
  register_handlers(all);
  // A fixed number of locks exists in the program: more is a bug.
  if (all.count == all.table.size()) std::abort();
  all.table[all.count++] = {&lock, in_child};
}

void guard_outermost_across_fork(const ForkHooks& hooks) {
  Guards& all = g_guards;
  std::lock_guard held(all.mutex);
  register_handlers(all);
  // One outermost place exists: a second is a bug.
  if (all.outermost.load() != nullptr) std::abort();
  all.outermost.store(&hooks);
}

}  // namespace corv
