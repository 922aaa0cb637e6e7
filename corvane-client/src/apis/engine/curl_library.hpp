#pragma once
// libcurl's functions, resolved at run time. Linking libcurl would load its whole library tree
// (TLS, HTTP/2, compression, ...) at every start of the program; only commands that talk to the
// service need it. Included by the engine's own sources alone.

#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

#include <string>

#include "result.hpp"

namespace corv::apis::engine {

class CurlLibrary {
 public:
  // libcurl takes a process-wide spin lock of its own in these (curl_multi_init through the easy
  // handle it makes for closing connections): a fork that copies it held leaves the child
  // spinning in its first such call. Each holds the libcurl call lock, which a fork waits for.
  CURLcode global_init(long flags) const;
  CURL* easy_init() const;
  CURLM* multi_init() const;

  decltype(&curl_easy_setopt) easy_setopt;
  decltype(&curl_easy_getinfo) easy_getinfo;
  decltype(&curl_easy_cleanup) easy_cleanup;
  decltype(&curl_easy_strerror) easy_strerror;
  decltype(&curl_slist_append) slist_append;
  decltype(&curl_slist_free_all) slist_free_all;
  decltype(&curl_multi_setopt) multi_setopt;
  decltype(&curl_multi_add_handle) multi_add_handle;
  decltype(&curl_multi_remove_handle) multi_remove_handle;
  decltype(&curl_multi_perform) multi_perform;
  decltype(&curl_multi_poll) multi_poll;
  decltype(&curl_multi_wakeup) multi_wakeup;
  decltype(&curl_multi_info_read) multi_info_read;
  decltype(&curl_multi_cleanup) multi_cleanup;
  decltype(&curl_multi_strerror) multi_strerror;

 private:
  friend Result<const CurlLibrary*, std::string> load_curl_library(const char* file_name);

  // The same functions without the call lock: private, so that nothing calls them directly.
  decltype(&curl_global_init) unlocked_global_init_;
  decltype(&curl_easy_init) unlocked_easy_init_;
  decltype(&curl_multi_init) unlocked_multi_init_;
};

// The process's libcurl ("libcurl.so.4"), loaded and globally initialised once it succeeds (a
// failed attempt is made again by the next call); the failure text when it cannot be loaded or
// lacks a function. Takes a process-wide lock that a fork of the process waits for.
Result<const CurlLibrary*, std::string> curl_library();

// Loads and initialises the named library file, for callers that must not use the process's
// copy (tests: of the failure path, of a stand-in). Loaded libraries are never unloaded.
Result<const CurlLibrary*, std::string> load_curl_library(const char* file_name);

// Tests only: `hook` runs whenever curl_library() has taken its lock, with the lock held, so that
// a test can keep it taken from a thread of its own. Null (the default) for none.
void set_load_lock_hook(void (*hook)());

}  // namespace corv::apis::engine
