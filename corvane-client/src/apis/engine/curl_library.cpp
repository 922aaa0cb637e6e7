#include "apis/engine/curl_library.hpp"

#include <dlfcn.h>
#include <fmt/format.h>

#include <mutex>

namespace corv::apis::engine {
namespace {

template <class F>
bool resolve(void* handle, const char* name, F& out, std::string& missing) {
  out = reinterpret_cast<F>(::dlsym(handle, name));
  if (out == nullptr && missing.empty()) missing = name;
  return out != nullptr;
}

Result<CurlLibrary, std::string> open_library(const char* file_name) {
  // Functions are bound on first call: binding every one of libcurl's dependency chain at once
  // cost more instructions than the rest of a short command.
  void* handle = ::dlopen(file_name, RTLD_LAZY | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = ::dlerror();
    return Err{fmt::format("cannot load {}: {}", file_name, why ? why : "unknown error")};
  }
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
  // Only a success is kept: a load that failed for want of descriptors or memory is tried again
  // by the next client, instead of failing every later run of the process.
  static std::mutex mutex;
  static const CurlLibrary* loaded = nullptr;
  std::lock_guard lock(mutex);
  if (loaded == nullptr) {
    auto lib = open_library("libcurl.so.4");
    if (!lib) return Err{std::move(lib).error()};
    loaded = new CurlLibrary(std::move(lib).value());
  }
  return loaded;
}

Result<const CurlLibrary*, std::string> load_curl_library(const char* file_name) {
  auto lib = open_library(file_name);
  if (!lib) return Err{std::move(lib).error()};
  return new CurlLibrary(std::move(lib).value());
}

}  // namespace corv::apis::engine
