#include "api/wait.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <string_view>

#include "api/calls.hpp"
#include "models/bid.hpp"
#include "process/bounded_child.hpp"
#include "util/output.hpp"
#include "process/process.hpp"
#include "text/text.hpp"
#include "text/text_forms.hpp"

namespace corv {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::array<std::string_view, 10> kFrames = {"⠋", "⠙", "⠹", "⠸", "⠼",
                                                      "⠴", "⠦", "⠧", "⠇", "⠏"};

// The spinner of one wait: each line takes the next frame.
class Spinner {
 public:
  Spinner() : start_(Clock::now()) {}

  bool expired(std::chrono::milliseconds limit) const { return Clock::now() - start_ > limit; }

  // What is left of `limit`, never below zero.
  std::chrono::milliseconds remaining(std::chrono::milliseconds limit) const {
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start_);
    return std::max(limit - elapsed, std::chrono::milliseconds(0));
  }

  // Redraws the progress line in place: the frame and the elapsed time, then `line`, cut to the
  // terminal's width, as a line that wraps leaves its first rows behind at every redraw.
  void draw(std::string_view line) {
    std::string text = fmt::format("{} {}", prefix(), line);
    if (const auto columns = terminal_columns(Stream::out)) {
      text.resize(cut_to_width(text, *columns).size());
    }
    write_out("\r\x1b[K" + text);
  }

 private:
  // "⠋ [00:00]": the frame and the whole seconds since the start, read now.
  std::string prefix() {
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start_).count();
    const std::string_view frame = kFrames[frame_++ % kFrames.size()];
    return fmt::format("{} [{:02}:{:02}]", frame, seconds / 60, seconds % 60);
  }

  Clock::time_point start_;
  unsigned frame_ = 0;
};

asio::awaitable<void> sleep_for(std::chrono::milliseconds interval) {
  asio::steady_timer timer(co_await asio::this_coro::executor, interval);
  co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace

asio::awaitable<CliResult<bool>> wait_for_instances(const ApiClient& client,
                                                    std::optional<std::int32_t> expected,
                                                    std::string bid_qid, std::string bid_name,
                                                    WaitTiming timing) {
  write_out("Waiting for instance(s) to start... (press Ctrl+C to cancel)\n");
  Spinner spinner;
  for (;;) {
    if (spinner.expired(timing.limit)) {
      write_out("\n");
      co_return cli_error("Timeout waiting for instances to start (10 minutes)");
    }
    auto bid = co_await get_bid(client, bid_qid);
    if (!bid) co_return Err{std::move(bid).error()};
    auto instances = co_await list_bid_instances(client, bid->project, bid_qid);
    if (!instances) co_return Err{std::move(instances).error()};

    const auto found = static_cast<std::int64_t>(instances->size());
    std::int64_t ready = 0;
    for (const auto& instance : *instances) {
      if (instance.ssh_destination && !instance.ssh_destination->empty()) ++ready;
    }
    const std::int32_t wanted = expected.value_or(bid->instance_quantity);
    const std::string_view status = models::case_name(bid->status);
    const std::string line = ready < found
                                 ? fmt::format("{} | Instances: {}/{} ({} provisioning)", status,
                                               ready, wanted, found - ready)
                                 : fmt::format("{} | Instances: {}/{}", status, ready, wanted);
    spinner.draw(line);

    if (bid->status == models::BidStatus::Allocated && wanted <= ready) {
      print_out("\n\nAll {} instance(s) are now running!\nUse 'corv ssh {}' to connect.\n", ready,
                escaped(bid_name));
      co_return false;
    }
    if (bid->status == models::BidStatus::Terminated) {
      write_out("\n");
      co_return true;
    }
    co_await sleep_for(timing.interval);
  }
}

asio::awaitable<CliResult<Unit>> wait_for_ssh(std::string destination, WaitTiming timing) {
  Spinner spinner;
  write_out("Waiting for SSH to become available... (press Ctrl+C to cancel)");
  const auto timed_out = [] {
    write_out("\n");
    return cli_error("Timeout waiting for SSH to become available (2 minutes)");
  };
  for (;;) {
    if (spinner.expired(timing.limit)) co_return timed_out();
    // The probe reads /dev/null: an inherited input would swallow what the user piped in for
    // the session that follows.
    ChildSpec probe;
    probe.argv = {"ssh",
                  "-o",
                  "ConnectTimeout=5",
                  "-o",
                  "StrictHostKeyChecking=no",
                  "-o",
                  "BatchMode=yes",
                  fmt::format("ubuntu@{}", destination),
                  "true"};
    probe.input = ChildInput::null;
    probe.output = ChildOutput::discard;
    // A host that sends its banner and then stalls outlasts ConnectTimeout: the probe may not
    // outlast the wait.
    auto ran = co_await run_child_within(std::move(probe), spinner.remaining(timing.limit));
    if (ran && !ran->has_value()) co_return timed_out();
    if (ran && (*ran)->success()) {
      write_out("\r\x1b[KSSH is ready!\n");
      co_return Unit{};
    }
    spinner.draw(fmt::format("Waiting for SSH on {}...", escaped(destination)));
    co_await sleep_for(timing.interval);
  }
}

}  // namespace corv
