#include "apis/engine/curl_library.hpp"

#include <dlfcn.h>
#include <fmt/format.h>

#include <atomic>
#include <memory>
#include <mutex>

#include "fork_guard.hpp"

namespace corv::apis::engine {
namespace {

// Guards the process's library. Only a success is kept: a load that failed for want of
// descriptors or memory is tried again by the next client, instead of failing every later run
// of the process.
std::mutex g_load_lock;
const CurlLibrary* g_loaded = nullptr;

// Held around each call into libcurl that takes libcurl's own process-wide lock.
std::mutex g_call_lock;

// A host may fork while another of its threads holds either lock: the fork waits until it is
// free, so that the child never has it held by a thread the child does not have. Guarded with
// the locks' own start-up (when the module is loaded): a function-local static's guard would be
// one more lock that a fork could catch taken. In this order, the one they nest in: the load holds
// the call lock for curl_global_init.
const bool g_locks_guarded = (guard_across_fork(g_load_lock), guard_across_fork(g_call_lock), true);

std::atomic<void (*)()> g_load_lock_hook{nullptr};

template <class F>
void resolve(void* handle, const char* name, F& out, std::string& missing) {
  out = reinterpret_cast<F>(::dlsym(handle, name));
  if (out == nullptr && missing.empty()) missing = name;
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

}  // namespace

CURLcode CurlLibrary::global_init(long flags) const {
  const std::lock_guard held(g_call_lock);
  return unlocked_global_init_(flags);
}

CURL* CurlLibrary::easy_init() const {
  const std::lock_guard held(g_call_lock);
  return unlocked_easy_init_();
}

CURLM* CurlLibrary::multi_init() const {
  const std::lock_guard held(g_call_lock);
  return unlocked_multi_init_();
}

Result<const CurlLibrary*, std::string> curl_library() {
  // Held for the whole load, so that a fork waits for it: a child forked while another thread is
  // inside dlopen inherits the loader's half-done work, and calls into a library that is not
  // relocated or initialised yet. (Opening runs the constructors of libcurl's library tree; the C
  // library lets those that register fork handlers do so while a fork waits for this lock.)
  // curl_global_init is not safe from several threads in every libcurl either.
  std::unique_lock held(g_load_lock);
  if (auto* hook = g_load_lock_hook.load()) hook();
  if (g_loaded != nullptr) return g_loaded;
  auto loaded = load_curl_library("libcurl.so.4");
  if (loaded) g_loaded = *loaded;
  return loaded;
}

Result<const CurlLibrary*, std::string> load_curl_library(const char* file_name) {
  auto handle = open_file(file_name);
  if (!handle) return Err{std::move(handle).error()};
  auto lib = std::make_unique<CurlLibrary>();
  std::string missing;
  resolve(*handle, "curl_global_init", lib->unlocked_global_init_, missing);
  resolve(*handle, "curl_easy_init", lib->unlocked_easy_init_, missing);
  resolve(*handle, "curl_easy_setopt", lib->easy_setopt, missing);
  resolve(*handle, "curl_easy_getinfo", lib->easy_getinfo, missing);
  resolve(*handle, "curl_easy_cleanup", lib->easy_cleanup, missing);
  resolve(*handle, "curl_easy_strerror", lib->easy_strerror, missing);
  resolve(*handle, "curl_slist_append", lib->slist_append, missing);
  resolve(*handle, "curl_slist_free_all", lib->slist_free_all, missing);
  resolve(*handle, "curl_multi_init", lib->unlocked_multi_init_, missing);
  resolve(*handle, "curl_multi_setopt", lib->multi_setopt, missing);
  resolve(*handle, "curl_multi_add_handle", lib->multi_add_handle, missing);
  resolve(*handle, "curl_multi_remove_handle", lib->multi_remove_handle, missing);
  resolve(*handle, "curl_multi_perform", lib->multi_perform, missing);
  resolve(*handle, "curl_multi_poll", lib->multi_poll, missing);
  resolve(*handle, "curl_multi_wakeup", lib->multi_wakeup, missing);
  resolve(*handle, "curl_multi_info_read", lib->multi_info_read, missing);
  resolve(*handle, "curl_multi_cleanup", lib->multi_cleanup, missing);
  resolve(*handle, "curl_multi_strerror", lib->multi_strerror, missing);
  if (!missing.empty()) {
    // Too old a libcurl: keep the handle loaded, its other users are not ours to break.
    return Err{fmt::format("{} lacks {}", file_name, missing)};
  }
  const CURLcode init = lib->global_init(CURL_GLOBAL_DEFAULT);
  if (init != CURLE_OK) {
    return Err{fmt::format("cannot initialise {}: {}", file_name, lib->easy_strerror(init))};
  }
  return lib.release();
}

void set_load_lock_hook(void (*hook)()) { g_load_lock_hook.store(hook); }

}  // namespace corv::apis::engine
