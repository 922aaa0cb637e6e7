// The process's libcurl is loaded by the first client that needs it: a load that failed for a
// passing reason must not fail every later client of the process.

#include "apis/engine/curl_library.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "apis/http_client.hpp"

namespace corv::apis {
namespace {

// Every descriptor the process may open is taken while this lives: the limit is lowered, so
// that taking them all stays cheap, and the rest up to it is filled.
class DescriptorsTaken {
 public:
  DescriptorsTaken() {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit lowered = saved_;
    lowered.rlim_cur = std::min<rlim_t>(saved_.rlim_cur, 256);
    ::setrlimit(RLIMIT_NOFILE, &lowered);
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken_.push_back(fd);
  }
  ~DescriptorsTaken() {
    for (int fd : taken_) ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &saved_);
  }
  DescriptorsTaken(const DescriptorsTaken&) = delete;
  DescriptorsTaken& operator=(const DescriptorsTaken&) = delete;

 private:
  rlimit saved_{};
  std::vector<int> taken_;
};

TEST(CurlLibrary, AFailedLoadIsTriedAgainAndASuccessKept) {
  if (::dlopen("libcurl.so.4", RTLD_LAZY | RTLD_NOLOAD) != nullptr) {
    GTEST_SKIP() << "libcurl is loaded already: loading it needs no descriptor";
  }
  // A failed load of another file first: what it formats is then known to the sanitizers'
  // type checks, which need a descriptor of their own to learn it.
  EXPECT_FALSE(HttpClient::create_with_library("libcurl-that-does-not-exist.so.4"));
  {
    DescriptorsTaken taken;
    auto failed = engine::curl_library();
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().starts_with("cannot load libcurl.so.4: ")) << failed.error();
  }
  auto loaded = engine::curl_library();
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_TRUE(HttpClient::create());
  DescriptorsTaken taken;
  auto again = engine::curl_library();
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, *loaded);
}

// curl goes on without the pair that wakes its poll when it cannot make one: such a pool would
// start each transfer only when its poll times out. It is refused at once instead.
TEST(CurlLibrary, APoolThatCannotBeWokenIsRefused) {
  auto loaded = engine::curl_library();
  ASSERT_TRUE(loaded) << loaded.error();
  // As above: the sanitizers learn what the failure formats while a descriptor is free.
  EXPECT_FALSE(HttpClient::create_with_library("libcurl-that-does-not-exist.so.4"));
  {
    DescriptorsTaken taken;
    auto refused = HttpClient::create();
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().message.starts_with("cannot wake the HTTP engine: "))
        << refused.error().message;
  }
  EXPECT_TRUE(HttpClient::create());
}

}  // namespace
}  // namespace corv::apis
