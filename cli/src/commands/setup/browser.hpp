#pragma once
// Opening a web page with the system's default handler.

#include <asio/awaitable.hpp>
#include <string>

namespace corv {

// Runs the system's opener on `url` and waits for it. Its input is /dev/null (it must not take
// the user's keystrokes) and its output is discarded. A missing or failing opener is ignored:
// the caller has shown the address already.
asio::awaitable<void> open_in_browser(std::string url);

}  // namespace corv
