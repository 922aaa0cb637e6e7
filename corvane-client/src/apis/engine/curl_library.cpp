#include "apis/engine/curl_library.hpp"

#include <dlfcn.h>
#include <fmt/format.h>
#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <mutex>

#ifdef __GLIBC__
#include <gnu/libc-version.h>
#endif

namespace corv::apis::engine {
namespace {

// Guards the process's library. Only a success is kept: a load that failed for want of
// descriptors or memory is tried again by the next client, instead of failing every later run
// of the process.
std::mutex g_load_lock;
const CurlLibrary* g_loaded = nullptr;

// A host may fork while another of its threads holds the lock: the fork waits until it is free,
// so that the child never has it held by a thread the child does not have. Registered with the
// lock's own start-up (when the module is loaded), once: a function-local static's guard would
// be one more lock that a fork could catch taken.
[[maybe_unused]] const int g_load_lock_follows_fork = ::pthread_atfork(
    [] { g_load_lock.lock(); }, [] { g_load_lock.unlock(); }, [] { g_load_lock.unlock(); });

// Whether the file is opened under the lock (see curl_library()). Opening runs the constructors of
// libcurl's library tree, and some of them register fork handlers of their own (GnuTLS's does).
// glibc lets them while a fork waits in our handler from 2.36 on (its bugs 24595 and 27054); an
// older one has them wait for that fork, which waits for the lock: both threads for good.
bool fork_handlers_leave_registration_free() {
#ifdef __GLIBC__
  unsigned major = 0;
  unsigned minor = 0;
  return std::sscanf(::gnu_get_libc_version(), "%u.%u", &major, &minor) == 2 &&
         (major > 2 || (major == 2 && minor >= 36));
#else
  return false;
#endif
}
const bool g_open_under_lock = fork_handlers_leave_registration_free();

std::atomic<void (*)()> g_load_lock_hook{nullptr};

std::unique_lock<std::mutex> take_load_lock() {
  std::unique_lock lock(g_load_lock);
  if (auto* hook = g_load_lock_hook.load()) hook();
  return lock;
}

template <class F>
bool resolve(void* handle, const char* name, F& out, std::string& missing) {
  out = reinterpret_cast<F>(::dlsym(handle, name));
  if (out == nullptr && missing.empty()) missing = name;
  return out != nullptr;
}

Result<void*, std::string> open_file(const char* file_name) {
  // Functions are bound on first call: binding every one of libcurl's dependency chain at once
  // cost more instructions than the rest of a short command.
  void* handle = ::dlopen(file_name, RTLD_LAZY | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = ::dlerror();
    return Err{fmt::format("cannot load {}: {}", file_name, why ? why : "unknown error")};
  }
  return handle;
}

Result<CurlLibrary, std::string> initialise(void* handle, const char* file_name) {
  CurlLibrary lib{};
  std::string missing;
  resolve(handle, "curl_global_init", lib.global_init, missing);
  resolve(handle, "curl_easy_init", lib.easy_init, missing);
  resolve(handle, "curl_easy_setopt", lib.easy_setopt, missing);
  resolve(handle, "curl_easy_getinfo", lib.easy_getinfo, missing);
  resolve(handle, "curl_easy_cleanup", lib.easy_cleanup, missing);
  resolve(handle, "curl_easy_strerror", lib.easy_strerror, missing);
  resolve(handle, "curl_slist_append", lib.slist_append, missing);
  resolve(handle, "curl_slist_free_all", lib.slist_free_all, missing);
  resolve(handle, "curl_multi_init", lib.multi_init, missing);
  resolve(handle, "curl_multi_setopt", lib.multi_setopt, missing);
  resolve(handle, "curl_multi_add_handle", lib.multi_add_handle, missing);
  resolve(handle, "curl_multi_remove_handle", lib.multi_remove_handle, missing);
  resolve(handle, "curl_multi_perform", lib.multi_perform, missing);
  resolve(handle, "curl_multi_poll", lib.multi_poll, missing);
  resolve(handle, "curl_multi_wakeup", lib.multi_wakeup, missing);
  resolve(handle, "curl_multi_info_read", lib.multi_info_read, missing);
  resolve(handle, "curl_multi_cleanup", lib.multi_cleanup, missing);
  resolve(handle, "curl_multi_strerror", lib.multi_strerror, missing);
  if (!missing.empty()) {
    // Too old a libcurl: keep the handle loaded, its other users are not ours to break.
    return Err{fmt::format("{} lacks {}", file_name, missing)};
  }
  const CURLcode init = lib.global_init(CURL_GLOBAL_DEFAULT);
  if (init != CURLE_OK) {
    return Err{fmt::format("cannot initialise {}: {}", file_name, lib.easy_strerror(init))};
  }
  return lib;
}

}  // namespace

Result<const CurlLibrary*, std::string> curl_library() {
  constexpr const char* kFile = "libcurl.so.4";
  auto lock = take_load_lock();
  if (g_loaded != nullptr) return g_loaded;
  // Opened under the lock, so that a fork waits for the whole load: a child forked while another
  // thread is inside dlopen inherits the loader's half-done work, and calls into a library that
  // is not relocated or initialised yet. Where that would deadlock (above), opened without it.
  if (!g_open_under_lock) lock.unlock();
  auto handle = open_file(kFile);
  if (!lock.owns_lock()) {
    lock = take_load_lock();
    if (g_loaded != nullptr) return g_loaded;
  }
  if (!handle) return Err{std::move(handle).error()};
  // curl_global_init is not safe from several threads in every libcurl either.
  auto lib = initialise(*handle, kFile);
  if (!lib) return Err{std::move(lib).error()};
  g_loaded = new CurlLibrary(std::move(lib).value());
  return g_loaded;
}

Result<const CurlLibrary*, std::string> load_curl_library(const char* file_name) {
  auto handle = open_file(file_name);
  if (!handle) return Err{std::move(handle).error()};
  auto lib = initialise(*handle, file_name);
  if (!lib) return Err{std::move(lib).error()};
  return new CurlLibrary(std::move(lib).value());
}

void set_load_lock_hook(void (*hook)()) { g_load_lock_hook.store(hook); }

}  // namespace corv::apis::engine
