#include "terminal/job_control.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string_view>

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

// The member that tied the group at the last look is looked at afresh each time: once it has
// gone, and no other ties the group, it is orphaned.
TEST(ProcessGroup, IsOrphanedOnceTheMemberThatTiedItHasGone) {
  EXPECT_EQ(
      in_child([] {
        int results[2], reaped[2];
        if (::setsid() < 0 || ::pipe(results) != 0 || ::pipe(reaped) != 0) return 2;
        char byte = 0;
        // A group of its own, tied to the session by this process; its child looks, before
        // and after it has ended.
        const int tie = in_child([&] {
          int checked[2];
          if (::setpgid(0, 0) != 0 || ::pipe(checked) != 0) return 2;
          if (::fork() == 0) {
            char seen[2] = {static_cast<char>('0' + orphaned_status()), '?'};
            if (::write(checked[1], &byte, 1) != 1 || ::read(reaped[0], &byte, 1) != 1) {
              ::_exit(2);
            }
            seen[1] = static_cast<char>('0' + orphaned_status());
            ::_exit(::write(results[1], seen, 2) == 2 ? 0 : 2);
          }
          return ::read(checked[0], &byte, 1) == 1 ? 0 : 2;
        });
        char seen[3] = {};
        if (tie != 0 || ::write(reaped[1], &byte, 1) != 1 || ::read(results[0], seen, 2) != 2) {
          return 2;
        }
        return std::string_view(seen) == "10" ? 0 : 3;
      }),
      0);
}

}  // namespace
}  // namespace corv
