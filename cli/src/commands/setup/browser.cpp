/*
 * Opens a URL with open on macOS or xdg-open elsewhere, with the opener chosen at compile time.
 */
#include "commands/setup/browser.hpp"

#include "process/process.hpp"

namespace corv {

namespace {

#ifdef __APPLE__
constexpr const char* kOpener = "open";
#else
constexpr const char* kOpener = "xdg-open";
#endif

}  // namespace

asio::awaitable<void> open_in_browser(std::string url) {
  ChildSpec spec;
  spec.argv = {kOpener, std::move(url)};
  spec.input = ChildInput::null;
  spec.output = ChildOutput::discard;
  (void)co_await run_child(std::move(spec));
}

}  // namespace corv
