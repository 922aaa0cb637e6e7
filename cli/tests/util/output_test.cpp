#include "util/output.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <string_view>
#include <thread>

#include "thread_syscall.hpp"

namespace corv {
namespace {

using namespace std::chrono_literals;

TEST(LineOpenAfter, OnlyTextAfterTheLastLineEndOpensALine) {
  const std::string long_line(100'000, 'x');
  std::string colours;
  for (int i = 0; i < 10'000; ++i) colours += "\x1b[0m";
  const struct {
    std::string text;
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
      {"a\x1b\n", true, false},
      {"a\x1b[1;\n", true, false},
      {"done\n\x1b]0;t\n\x1b[0m", true, false},
      {"\x1b]0;t\nb", false, true},
      // A string sequence ends at BEL or ST only: an escape inside it starts a sequence anew.
      {"done\n\x1b]0;t\x1b[0m", true, false},
      {"done\n\x1b]0;t\x1bMx", false, true},
      {"done\n\x1b]0;title", true, false},
      {"\x1b]0;title\x1b\\x", false, true},
      {"", true, true},
      // Long texts: the bytes after the last line end decide, however far the first text is.
      {long_line + "\n", true, false},
      {long_line + "\n\x1b[0m", true, false},
      {"\n" + long_line, false, true},
      {long_line, false, true},
      {colours, false, false},
      {colours, true, true},
      {colours + "a", false, true},
      {long_line + "\n" + colours, true, false},
      {long_line + "\n" + colours + "\t", false, true},
      {colours + "\n" + long_line + "\x1b]8;;" + long_line + "\n", true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(line_open_after(c.text, c.before), c.after)
        << ::testing::PrintToString(c.text.substr(0, 80)) << " " << c.before;
  }
}

// What a text does to its stream's last line, one byte at a time: the reference for the writer's
// scan. A sequence ends at its final byte (a string at BEL or ST); one cut short ends before the
// byte it cannot hold, which then counts on its own.
struct Walk {
  bool shows_text = false;
  bool ends_line = false;
  bool open_at_end = false;
};

Walk walk_bytes(std::string_view text) {
  enum { ground, escape, intermediate, csi, string, string_escape } state = ground;
  const auto in = [](unsigned char c, unsigned char low, unsigned char high) {
    return c >= low && c <= high;
  };
  Walk walk;
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    bool again = false;  // the byte ended a sequence cut short and counts on its own
    switch (state) {
      case ground:
        if (c == 0x1b) {
          state = escape;
        } else if (c == '\n') {
          walk.ends_line = true;
          walk.open_at_end = false;
        } else if ((c >= 0x20 && c != 0x7f) || c == '\t') {
          walk.shows_text = walk.open_at_end = true;
        }
        break;
      case escape:
        if (c == '[') {
          state = csi;
        } else if (std::string_view("]PX^_").find(static_cast<char>(c)) != std::string_view::npos) {
          state = string;
        } else if (in(c, 0x20, 0x2f)) {
          state = intermediate;
        } else {
          state = ground;
          again = !in(c, 0x30, 0x7e);
        }
        break;
      case intermediate:
        if (!in(c, 0x20, 0x2f)) {
          state = ground;
          again = !in(c, 0x30, 0x7e);
        }
        break;
      case csi:
        if (!in(c, 0x20, 0x3f)) {
          state = ground;
          again = !in(c, 0x40, 0x7e);
        }
        break;
      case string:
        if (c == '\a') {
          state = ground;
        } else if (c == '\n') {
          state = ground;
          again = true;
        } else if (c == 0x1b) {
          state = string_escape;
        }
        break;
      case string_escape:
        // Not ST: the escape starts a sequence of its own.
        state = c == '\\' ? ground : escape;
        again = c != '\\';
        break;
    }
    if (!again) ++i;
  }
  return walk;
}

// The writer's answers for `text` against the walk's: the line after it from either state, and
// the line while it goes out, which a refused write leaves standing (err points nowhere).
void expect_as_walked(std::string_view text) {
  const Walk walk = walk_bytes(text);
  const auto shown = [&] { return ::testing::PrintToString(std::string(text)); };
  EXPECT_EQ(line_open_after(text, false), walk.ends_line ? walk.open_at_end : walk.shows_text)
      << shown();
  EXPECT_EQ(line_open_after(text, true), walk.ends_line ? walk.open_at_end : true) << shown();
  redirect_stream(Stream::err, -1);
  write_stream(Stream::err, text);
  EXPECT_EQ(line_open(Stream::err), walk.shows_text) << shown();
}

// Every short text, and many longer ones, made of the bytes that start, end and cut sequences and
// lines.
TEST(LineOpenAfter, AgreesWithAByteWalk) {
  const std::string_view alphabet = "a\n\x1b[]\a\\m\t\r0";
  const int previous = redirect_stream(Stream::err, -1);
  std::string text;
  for (size_t length = 0; length <= 6 && !HasFailure(); ++length) {
    std::vector<size_t> digits(length, 0);
    for (bool more = true; more && !HasFailure();) {
      text.clear();
      for (size_t d : digits) text += alphabet[d];
      expect_as_walked(text);
      more = false;
      for (size_t k = 0; k < length && !more; ++k) {
        more = ++digits[k] < alphabet.size();
        if (!more) digits[k] = 0;
      }
    }
  }
  std::mt19937 random(7);
  for (int n = 0; n < 100'000 && !HasFailure(); ++n) {
    text.assign(7 + random() % 60, ' ');
    for (char& c : text) c = alphabet[random() % alphabet.size()];
    expect_as_walked(text);
  }
  redirect_stream(Stream::err, previous);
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
  const auto now = testing::thread_syscall(thread);
  return now && now->number == SYS_write && now->first_argument == static_cast<unsigned long>(fd);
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
