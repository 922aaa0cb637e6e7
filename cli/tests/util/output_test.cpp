#include "util/output.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace corv {
namespace {

using namespace std::chrono_literals;

TEST(LineOpenAfter, OnlyTextAfterTheLastLineEndOpensALine) {
  const struct {
    const char* text;
    bool before;
    bool after;
  } cases[] = {
      {"Delete it? (y/N) ", false, true},
      {"Pick one: beta\n", true, false},
      {"\n  ", false, true},  // spaces are text
      {"caf\xc3\xa9", false, true},
      // A prompt's last line, then its cursor: the line is ended.
      {"Pick one: beta\n\x1b[?25h", false, false},
      {"\r\x1b[2A\x1b[J", false, false},
      // Sequences alone leave the line as it was.
      {"\x1b[?25h", true, true},
      {"\x1b[0m", false, false},
      {"\x1b]0;title\a", false, false},
      {"\x1b]8;;http://x\x1b\\", true, true},
      {"\x1b(B\x1bM\x1b", false, false},
      {"\x1b[1mcv launch\x1b[0m", false, true},
      {"\x1b]8;;http://x\x1b\\link\x1b]8;;\x1b\\\n\x1b[0m", false, false},
      // A sequence cut short does not hide the line end after it.
      {"partial\x1b[\n", false, false},
      {"partial\x1b]0;t\n", false, false},
      {"", true, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(line_open_after(c.text, c.before), c.after) << c.text << " " << c.before;
  }
}

// Points both streams at /dev/null for a test, and back afterwards.
class NullStreams {
 public:
  NullStreams() : null_(::open("/dev/null", O_WRONLY | O_CLOEXEC)) {
    out_ = redirect_stream(Stream::out, null_);
    err_ = redirect_stream(Stream::err, null_);
  }
  ~NullStreams() {
    redirect_stream(Stream::out, out_);
    redirect_stream(Stream::err, err_);
    ::close(null_);
  }
  NullStreams(const NullStreams&) = delete;
  NullStreams& operator=(const NullStreams&) = delete;

 private:
  int null_;
  int out_;
  int err_;
};

TEST(OpenLinesToEnd, OnlyATerminalsOpenLineAndOnceOnOneTerminal) {
  struct Write {
    Stream stream;
    const char* text;
  };
  const struct {
    std::vector<Write> writes;
    bool out_terminal, err_terminal, one_terminal;
    bool out, err;
  } cases[] = {
      {{{Stream::out, "Fetching"}, {Stream::err, "Name: "}}, true, true, false, true, true},
      {{{Stream::out, "Fetching"}, {Stream::err, "Name: "}}, false, true, false, false, true},
      {{{Stream::out, "Fetching"}, {Stream::err, "Name: "}}, false, false, false, false, false},
      {{{Stream::out, "Fetching\n"}, {Stream::err, "Name: ab\n"}}, true, true, false, false, false},
      // One terminal, one cursor: the line of the stream written last.
      {{{Stream::out, "Fetching"}, {Stream::err, "Name: "}}, true, true, true, false, true},
      {{{Stream::err, "Name: "}, {Stream::out, "Fetching"}}, true, true, true, true, false},
      {{{Stream::err, "Name: "}, {Stream::out, "done\n"}}, true, true, true, false, false},
      // A cursor sequence moves no text: the line before it still holds the cursor.
      {{{Stream::out, "Fetching"}, {Stream::err, "\x1b[?25h"}}, true, true, true, true, false},
  };
  for (const auto& c : cases) {
    NullStreams streams;
    for (const Write& write : c.writes) ASSERT_TRUE(write_stream(write.stream, write.text));
    const LineEnds ends = open_lines_to_end(c.out_terminal, c.err_terminal, c.one_terminal);
    EXPECT_EQ(ends.out, c.out) << c.writes.front().text << " " << c.one_terminal;
    EXPECT_EQ(ends.err, c.err) << c.writes.front().text << " " << c.one_terminal;
  }
}

// `thread` is in write(2) on `fd`.
bool in_write(pid_t thread, int fd) {
  std::ifstream syscall("/proc/self/task/" + std::to_string(thread) + "/syscall");
  std::string number, descriptor;
  syscall >> number >> descriptor;
  char expected[32];
  std::snprintf(expected, sizeof expected, "%#x", fd);
  return number == "1" && descriptor == expected;
}

// A write held up by a full pipe, as a signal finds it: the line counts as open while any of its
// text may be out, and as the text leaves it once it is all out.
TEST(LineOpen, WhileAWriteIsHeldUp) {
  const struct {
    const char* before;
    const char* text;
    bool during;
  } cases[] = {
      {"", "Fetching bids...\n", true},         {"", "\x1b[?25h", false},
      {"Delete it? (y/N) ", "\n", true},        {"Delete it? (y/N) ", "\x1b[?25h", true},
      {"Pick one: beta\n", "\x1b[?25h", false},
  };
  for (const auto& c : cases) {
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    const int previous = redirect_stream(Stream::out, ends[1]);
    ASSERT_TRUE(write_stream(Stream::out, c.before));
    // Filled to the last page, so that the next write waits for a reader.
    ::fcntl(ends[1], F_SETFL, O_NONBLOCK);
    const std::string page(4096, '.');
    while (::write(ends[1], page.data(), page.size()) > 0) {
    }
    ::fcntl(ends[1], F_SETFL, 0);

    std::atomic<pid_t> writer_id{0};
    std::thread writer([&] {
      writer_id.store(static_cast<pid_t>(::syscall(SYS_gettid)));
      write_stream(Stream::out, c.text);
    });
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (writer_id.load() == 0 || !in_write(writer_id.load(), ends[1])) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline);
      std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(line_open(Stream::out), c.during) << c.before << c.text;

    std::thread reader([read_end = ends[0]] {
      char buffer[4096];
      while (::read(read_end, buffer, sizeof buffer) > 0) {
      }
    });
    writer.join();
    EXPECT_EQ(line_open(Stream::out), line_open_after(c.text, line_open_after(c.before, false)))
        << c.before << c.text;
    redirect_stream(Stream::out, previous);
    ::close(ends[1]);
    reader.join();
    ::close(ends[0]);
  }
}

}  // namespace
}  // namespace corv
