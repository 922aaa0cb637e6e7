#pragma once
// The stand-in's own controls (see curl_stand_in.c), looked up by name in the loaded file.

#ifdef __cplusplus
extern "C" {
#endif

enum { CURL_STAND_IN_GLOBAL_INIT, CURL_STAND_IN_EASY_INIT, CURL_STAND_IN_MULTI_INIT };

// The next call of `call` (in any thread) writes a byte to `inside_fd`, then returns only once
// it has read one from `release_fd`.
void curl_stand_in_hold_next(int call, int inside_fd, int release_fd);
typedef void (*curl_stand_in_hold_next_fn)(int call, int inside_fd, int release_fd);

// Whether the held call has returned, or is about to with nothing left to do.
int curl_stand_in_held_call_returned(void);
typedef int (*curl_stand_in_held_call_returned_fn)(void);

#ifdef __cplusplus
}
#endif
