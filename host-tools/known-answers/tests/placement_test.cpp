// Where lockstep puts its sides: two processors, the client on the
// subject's, and everything given back.
#include <chrono>
#include <csignal>
#include <dirent.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "processor_placement.h"

namespace {

// A tid of 0 means the calling thread.
cpu_set_t affinity_of(pid_t tid) {
  cpu_set_t set;
  CPU_ZERO(&set);
  EXPECT_EQ(sched_getaffinity(tid, sizeof set, &set), 0);
  return set;
}

// The sign is checked first, as CPU_ISSET must not be given a negative number.
bool only_on(const cpu_set_t& set, int processor) {
  return processor >= 0 && CPU_COUNT(&set) == 1 && CPU_ISSET(processor, &set);
}

// Each entry of the task folder is a thread id; the dot entries are skipped. A process that is
// gone gives an empty list.
std::vector<pid_t> threads_of(pid_t pid) {
  std::vector<pid_t> tids;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  if (DIR* d = opendir(tasks.c_str())) {
    while (const dirent* e = readdir(d))
      if (e->d_name[0] != '.') tids.push_back(static_cast<pid_t>(std::stoi(e->d_name)));
    closedir(d);
  }
  return tids;
}

class Placement : public ::testing::Test {
 protected:
  void SetUp() override {
    allowed = affinity_of(0);
    // A skip in SetUp keeps the test's body from running.
    if (CPU_COUNT(&allowed) < 2) GTEST_SKIP() << "fewer than two processors to place on";
  }
  cpu_set_t allowed{};
};

TEST_F(Placement, TwoSidesGetTwoProcessorsAndTheClientSharesTheSubjects) {
  {
    // The inner block ends the placement's life before the affinity is read again, so the check
    // after it sees what the destructor restored.
    const processor_placement placement(false);
    EXPECT_NE(placement.reference(), placement.subject());
    EXPECT_TRUE(CPU_ISSET(placement.reference(), &allowed));
    EXPECT_TRUE(CPU_ISSET(placement.subject(), &allowed));
    EXPECT_TRUE(only_on(affinity_of(0), placement.subject()));
  }
  const cpu_set_t after = affinity_of(0);
  EXPECT_TRUE(CPU_EQUAL(&after, &allowed)) << "the client's processors are not given back";
}

TEST_F(Placement, ASideSteppedAloneSharesTheClientsProcessor) {
  const processor_placement placement(true);
  EXPECT_EQ(placement.reference(), placement.subject());
  EXPECT_TRUE(only_on(affinity_of(0), placement.subject()));
}

// Ends the child however the test ends.
struct child_process {
  pid_t pid;
  ~child_process() {
    // The check matters: after a failed fork pid is -1, and kill with -1 would signal every
    // process it may.
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
};

TEST_F(Placement, ReleaseGivesEveryThreadOfAProcessAllTheProcessorsBack) {
  const processor_placement placement(false);
  // Declared after the placement and so destroyed before it: the child is gone when the processors
  // are given back.
  const child_process child{fork()};
  ASSERT_GE(child.pid, 0);
  if (child.pid == 0) {
    // Must come before the thread starts, because a new thread inherits the affinity of the one
    // that creates it.
    run_on(placement.reference());
    std::thread([] { pause(); }).detach();
    pause();
    _exit(0);
  }
  // The program's thread, and any of a tool that runs the test (an
  // emulator's own), besides its first.
  std::vector<pid_t> tids;
  // Waits at most about 5 seconds, 500 tries of 10 ms, for the second thread to appear.
  for (int tries = 0; tries < 500 && (tids = threads_of(child.pid)).size() < 2; ++tries)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_GE(tids.size(), 2u) << "the child did not start its thread";
  EXPECT_TRUE(only_on(affinity_of(child.pid), placement.reference()));
  placement.release(child.pid);
  // Goes through the threads listed before the release, so one left on its old processor is named.
  for (pid_t tid : tids) {
    const cpu_set_t now = affinity_of(tid);
    EXPECT_TRUE(CPU_EQUAL(&now, &allowed)) << "thread " << tid << " is still placed";
  }
}

}  // namespace
