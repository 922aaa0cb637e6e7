// Built with a short time limit and run by expect_time_limit.sh, never as a unit test: three
// tests that together outlast the limit pass, as the limit is each test's own, then one that
// hangs is ended.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;

void take_most_of_the_limit() { std::this_thread::sleep_for(1500ms); }

TEST(Probe, SlowFirst) { take_most_of_the_limit(); }
TEST(Probe, SlowSecond) { take_most_of_the_limit(); }
TEST(Probe, SlowThird) { take_most_of_the_limit(); }

// Bounded, so that a watchdog that fails ends the run too, without its message.
TEST(Probe, Hangs) { std::this_thread::sleep_for(60s); }

}  // namespace
