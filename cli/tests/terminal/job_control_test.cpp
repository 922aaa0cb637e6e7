#include "terminal/job_control.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace corv {
namespace {

TEST(ProcessPlace, IsReadAfterTheLastParenthesisOfTheName) {
  const auto place = parse_process_place("4242 (a) T 1 (x)) S 17 4242 4100 34816 4242 0 0\n");
  ASSERT_TRUE(place.has_value());
  EXPECT_EQ(place->state, 'S');
  EXPECT_EQ(place->parent, 17);
  EXPECT_EQ(place->group, 4242);
  EXPECT_EQ(place->session, 4100);
}

TEST(ProcessPlace, IsNoneForTextCutShortOrMalformed) {
  EXPECT_FALSE(parse_process_place("4242 (name S 17 4242 4100"));
  EXPECT_FALSE(parse_process_place("4242 (name) S 17 4242"));
  EXPECT_FALSE(parse_process_place("4242 (name) S 17 x42 4100"));
  EXPECT_FALSE(parse_process_place("4242 (name) Sx 17 4242 4100"));
}

// Runs `check` in a forked child and gives its exit status (-1 when it did not exit).
template <class Check>
int in_child(Check check) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(check());
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// 0 when the calling process's group is orphaned, 1 when not.
int orphaned_status() { return process_group_orphaned() ? 0 : 1; }

TEST(ProcessGroup, WithTheParentInAnotherGroupOfTheSessionIsNotOrphaned) {
  EXPECT_EQ(in_child([] { return ::setpgid(0, 0) == 0 ? orphaned_status() : 2; }), 1);
}

// As `cv | less` under a shell: the parent of the one that looks is in the group itself, and
// only another member's parent ties the group to the session.
TEST(ProcessGroup, HeldThroughAnotherMemberIsNotOrphaned) {
  EXPECT_EQ(in_child([] {
              if (::setpgid(0, 0) != 0) return 2;
              return in_child(orphaned_status);
            }),
            1);
}

// A new session's leader has its parent in another session: no member ties the group to its
// session, neither the leader nor the child in its group.
TEST(ProcessGroup, WithoutAParentInTheSessionIsOrphaned) {
  EXPECT_EQ(in_child([] {
              if (::setsid() < 0) return 2;
              const int leader = orphaned_status();
              const int member = in_child(orphaned_status);
              return leader == 0 && member == 0 ? 0 : 3;
            }),
            0);
}

}  // namespace
}  // namespace corv
