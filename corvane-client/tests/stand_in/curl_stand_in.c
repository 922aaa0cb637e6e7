// A stand-in for libcurl, loaded by the client's fork tests in its place: the calls that take
// libcurl's own process-wide lock can be held inside, so that a test can fork meanwhile.
// Every other function the client resolves is here too, and does nothing.

#define CURL_DISABLE_TYPECHECK
#include "curl_stand_in.h"

#include <curl/curl.h>
#include <errno.h>
#include <unistd.h>

static int g_held_call = -1;
static int g_inside_fd = -1;
static int g_release_fd = -1;
static int g_held_call_returned = 0;

// Anything not null: the callers only check for a failure.
static char g_handle;

void curl_stand_in_hold_next(int call, int inside_fd, int release_fd) {
  g_inside_fd = inside_fd;
  g_release_fd = release_fd;
  __atomic_store_n(&g_held_call_returned, 0, __ATOMIC_SEQ_CST);
  __atomic_store_n(&g_held_call, call, __ATOMIC_SEQ_CST);
}

int curl_stand_in_held_call_returned(void) {
  return __atomic_load_n(&g_held_call_returned, __ATOMIC_SEQ_CST);
}

static void hold_if_asked(int call) {
  int expected = call;
  if (!__atomic_compare_exchange_n(&g_held_call, &expected, -1, 0, __ATOMIC_SEQ_CST,
                                   __ATOMIC_SEQ_CST)) {
    return;
  }
  char byte = 1;
  while (write(g_inside_fd, &byte, 1) < 0 && errno == EINTR) {
  }
  while (read(g_release_fd, &byte, 1) < 0 && errno == EINTR) {
  }
  // The last thing before the return: a fork's child that sees it unset was forked inside.
  __atomic_store_n(&g_held_call_returned, 1, __ATOMIC_SEQ_CST);
}

CURLcode curl_global_init(long flags) {
  (void)flags;
  hold_if_asked(CURL_STAND_IN_GLOBAL_INIT);
  return CURLE_OK;
}

CURL* curl_easy_init(void) {
  hold_if_asked(CURL_STAND_IN_EASY_INIT);
  return &g_handle;
}

CURLM* curl_multi_init(void) {
  hold_if_asked(CURL_STAND_IN_MULTI_INIT);
  return &g_handle;
}

CURLcode curl_easy_setopt(CURL* curl, CURLoption option, ...) {
  (void)curl;
  (void)option;
  return CURLE_OK;
}

CURLcode curl_easy_getinfo(CURL* curl, CURLINFO info, ...) {
  (void)curl;
  (void)info;
  return CURLE_OK;
}

void curl_easy_cleanup(CURL* curl) { (void)curl; }

const char* curl_easy_strerror(CURLcode code) {
  (void)code;
  return "stand-in";
}

struct curl_slist* curl_slist_append(struct curl_slist* list, const char* text) {
  (void)text;
  return list;
}

void curl_slist_free_all(struct curl_slist* list) { (void)list; }

CURLMcode curl_multi_setopt(CURLM* multi, CURLMoption option, ...) {
  (void)multi;
  (void)option;
  return CURLM_OK;
}

CURLMcode curl_multi_add_handle(CURLM* multi, CURL* easy) {
  (void)multi;
  (void)easy;
  return CURLM_OK;
}

CURLMcode curl_multi_remove_handle(CURLM* multi, CURL* easy) {
  (void)multi;
  (void)easy;
  return CURLM_OK;
}

CURLMcode curl_multi_perform(CURLM* multi, int* running) {
  (void)multi;
  *running = 0;
  return CURLM_OK;
}

CURLMcode curl_multi_poll(CURLM* multi, struct curl_waitfd fds[], unsigned int count,
                          int timeout_ms, int* ready) {
  (void)multi;
  (void)fds;
  (void)count;
  (void)timeout_ms;
  if (ready != NULL) *ready = 0;
  return CURLM_OK;
}

CURLMcode curl_multi_wakeup(CURLM* multi) {
  (void)multi;
  return CURLM_OK;
}

CURLMsg* curl_multi_info_read(CURLM* multi, int* left) {
  (void)multi;
  *left = 0;
  return NULL;
}

CURLMcode curl_multi_cleanup(CURLM* multi) {
  (void)multi;
  return CURLM_OK;
}

const char* curl_multi_strerror(CURLMcode code) {
  (void)code;
  return "stand-in";
}
