// The cores a run may use: those of its affinity mask (taskset, a cpuset),
// not the machine's.

#include "platform/host/cores.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tramo {
namespace {

TEST(Cores, TheAffinityMaskSetsTheCount) {
  cpu_set_t mask;
  CPU_ZERO(&mask);
  ASSERT_EQ(::sched_getaffinity(0, sizeof mask, &mask), 0);
  EXPECT_EQ(usableCores(), CPU_COUNT(&mask));
  // In a child held to one core of its mask, as taskset -c N holds a run.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int first = 0;
    while (!CPU_ISSET(first, &mask)) ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    if (::sched_setaffinity(0, sizeof one, &one) != 0) ::_exit(2);
    ::_exit(usableCores() == 1 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace tramo
