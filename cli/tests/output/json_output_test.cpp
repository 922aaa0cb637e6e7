/*
 * Tests json_document_text's pretty form and print_json's writes to standard output. Each print
 * test sends standard output with redirect_stream to a pipe or to /dev/full, then restores it. The
 * pretty form uses two-space indents and keys sorted by byte, and invalid UTF-8 is an error rather
 * than text. print_json must write the whole document and a newline through a slow non-blocking
 * pipe, report a full device as an OS error, and succeed when the pipe's reader is gone.
 */
#include "output/json_output.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "util/output.hpp"

namespace corv {
namespace {

using nlohmann::json;

// Returns the pretty text, or an empty string after a failed expectation, so a bad case fails by
// comparison instead of by dereferencing an error.
std::string text_of(const json& document) {
  auto text = json_document_text(document);
  EXPECT_TRUE(text.ok());
  return text.ok() ? *text : std::string();
}

TEST(JsonDocument, PrettyFormCases) {
  struct Case {
    json document;
    std::string text;
  };
  const Case cases[] = {
      {json::array(), "[]"},
      {json::object(), "{}"},
      {json{{"bids", json::array()}}, "{\n  \"bids\": []\n}"},
      // Keys in byte order, whatever order they were inserted in; absent values as null.
      {json{{"created_by_name", nullptr}, {"created_by", "u1"}, {"Zeta", 1}, {"alpha", -2}},
       "{\n  \"Zeta\": 1,\n  \"alpha\": -2,\n  \"created_by\": \"u1\",\n"
       "  \"created_by_name\": null\n}"},
      {json::array({json{{"a", json::array({1, 2})}}, json::object()}),
       "[\n  {\n    \"a\": [\n      1,\n      2\n    ]\n  },\n  {}\n]"},
      {json("q\"b\\s\n\t\x01 \u00e9\u4e2d"), "\"q\\\"b\\\\s\\n\\t\\u0001 \u00e9\u4e2d\""},
  };
  for (const Case& c : cases) EXPECT_EQ(text_of(c.document), c.text);
}

TEST(JsonDocument, InvalidUtf8IsAWriterError) {
  const auto text = json_document_text(json("bad \xff byte"));
  ASSERT_FALSE(text.ok());
  EXPECT_NE(text.error().message().find("invalid UTF-8"), std::string::npos);
}

class CapturedStdout {
 public:
  // Standard output goes to the pipe's write end. previous_ keeps the descriptor that
  // redirect_stream returns, so the destructor can put it back.
  CapturedStdout() {
    EXPECT_EQ(pipe(fds_), 0);
    previous_ = redirect_stream(Stream::out, fds_[1]);
  }
  ~CapturedStdout() {
    redirect_stream(Stream::out, previous_);
    close(fds_[0]);
  }
  // Closes this object's write end, then reads until read returns 0 or fails. Nothing reads the
  // pipe before this call, so everything printed earlier must fit in the pipe's buffer.
  std::string take() {
    close(fds_[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(fds_[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
    return text;
  }

 private:
  int fds_[2] = {-1, -1};
  int previous_ = -1;
};

TEST(PrintJson, WritesTheDocumentAndOneNewline) {
  CapturedStdout out;
  ASSERT_TRUE(print_json(json{{"clusters", json::array()}}).ok());
  ASSERT_FALSE(print_json(json("\xc3")).ok());  // prints nothing
  EXPECT_EQ(out.take(), "{\n  \"clusters\": []\n}\n");
}

// A document far larger than a pipe's buffer, one line per element.
json large_document() {
  json items = json::array();
  // 20000 objects of about 50 bytes each give roughly a megabyte, well past any pipe buffer.
  for (int i = 0; i < 20000; ++i) items.push_back(json{{"name", std::string(40, 'x')}});
  return json{{"items", items}};
}

TEST(PrintJson, NonBlockingPipeReadSlowlyGetsTheWholeDocument) {
  int fds[2];
  // A non-blocking write end makes print_json meet EAGAIN whenever the slow reader lets the pipe
  // fill up.
  ASSERT_EQ(::pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
  const int previous = redirect_stream(Stream::out, fds[1]);
  std::string received;
  std::thread reader([&] {
    ::fcntl(fds[0], F_SETFL, 0);
    char buffer[8192];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) {
      received.append(buffer, static_cast<size_t>(n));
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  const json document = large_document();
  const bool printed = print_json(document).ok();
  // Output is restored and the write end closed before join, because the reader's loop ends only
  // when read returns 0.
  redirect_stream(Stream::out, previous);
  ::close(fds[1]);
  reader.join();
  ::close(fds[0]);
  EXPECT_TRUE(printed);
  EXPECT_EQ(received, text_of(document) + "\n");
}

TEST(PrintJson, FullFileSystemIsTheCommandsError) {
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  if (full < 0) GTEST_SKIP() << "no /dev/full";
  const int previous = redirect_stream(Stream::out, full);
  const auto printed = print_json(large_document());
  redirect_stream(Stream::out, previous);
  ::close(full);
  ASSERT_FALSE(printed.ok());
  EXPECT_EQ(printed.error().message(), "No space left on device (os error 28)");
}

// As in the Python host, which ignores SIGPIPE: a write to a closed pipe fails with EPIPE.
TEST(PrintJson, PipeClosedByItsReaderIsNoFailure) {
  struct sigaction ignore {};
  struct sigaction previous_action {};
  ignore.sa_handler = SIG_IGN;
  // Ignoring SIGPIPE makes the write to the pipe with no reader return EPIPE instead of ending the
  // test process. The old action is restored afterwards.
  ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &previous_action), 0);
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  ::close(fds[0]);
  const int previous = redirect_stream(Stream::out, fds[1]);
  const auto printed = print_json(json{{"clusters", json::array()}});
  redirect_stream(Stream::out, previous);
  ::close(fds[1]);
  ::sigaction(SIGPIPE, &previous_action, nullptr);
  EXPECT_TRUE(printed.ok()) << printed.error().message();
}

}  // namespace
}  // namespace corv
