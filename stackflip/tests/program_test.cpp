// stackflip as a process: the worker count, the split and the join order
// seen through a preloaded stand-in for the processor query and the thread
// calls; thread failures; an unwritable report; the build without AVX
// under memcheck.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "process.h"

namespace {

const std::string usage_text = "usage stackflip number\nnumber has to be in range [3-12]\n";

std::string report(int n, int checksum, int max_flips) {
  return std::to_string(checksum) + "\nPfannkuchen(" + std::to_string(n) +
         ") = " + std::to_string(max_flips) + "\n";
}

struct known_report {
  int n, checksum, max_flips;
};
const known_report small_reports[] = {{3, 2, 2}, {4, 4, 4}, {5, 11, 7}, {6, 49, 10}, {7, 228, 16}};

int factorial(int n) {
  return n <= 1 ? 1 : n * factorial(n - 1);
}

constexpr double time_limit_seconds = 300;

struct child_result {
  int status = -1;  // exit status, or -1 when the child did not exit
  std::string out;
  std::string err;
};

child_result run_child(const std::vector<std::string>& argv,
                       const std::vector<std::string>& env = {}) {
  const process_result run = run_process(argv, "", time_limit_seconds, env);
  child_result result;
  result.status = run.started && WIFEXITED(run.wait_status) ? WEXITSTATUS(run.wait_status) : -1;
  result.out = run.stdout_bytes;
  result.err = run.stderr_bytes;
  return result;
}

// A fresh folder of this test's own, removed with it.
struct temporary_folder {
  std::string path;
  temporary_folder() {
    const char* root = std::getenv("TMPDIR");
    std::string pattern = std::string(root && *root ? root : "/tmp") + "/stackflip-test-XXXXXX";
    if (mkdtemp(pattern.data())) path = pattern;
  }
  ~temporary_folder() {
    if (!path.empty()) std::filesystem::remove_all(path);
  }
};

// A run of the AVX build with the stand-in preloaded; the log lines it
// wrote come back in `log`. The stand-in is preloaded by its bare name from
// the library path, since LD_PRELOAD splits a path at blanks.
struct interposed_run {
  child_result result;
  std::vector<std::string> log;
};

interposed_run run_interposed(const std::vector<std::string>& arguments,
                              const std::vector<std::string>& settings) {
  temporary_folder folder;
  EXPECT_FALSE(folder.path.empty()) << "no temporary folder";
  const std::string log_path = folder.path + "/log";
  std::vector<std::string> env = settings;
  env.push_back(std::string("LD_LIBRARY_PATH=") + INTERPOSER_DIR);
  env.push_back(std::string("LD_PRELOAD=") + INTERPOSER_NAME);
  env.push_back("STACKFLIP_TEST_LOG=" + log_path);
  std::vector<std::string> argv = {STACKFLIP};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  interposed_run run;
  run.result = run_child(argv, env);
  std::ifstream log(log_path);
  for (std::string line; std::getline(log, line);)
    run.log.push_back(line);
  return run;
}

std::string create_line(long long start, long long end) {
  return "create " + std::to_string(start) + " " + std::to_string(end);
}

struct count_case {
  const char* online;  // what the processor query reports
  int workers;
};

TEST(WorkerCount, FollowsTheOnlineProcessorsAndLeavesTheReportAlone) {
  const count_case cases[] = {{"fail", 1}, {"0", 1}, {"1", 1}, {"2", 2},
                              {"3", 3},    {"4", 4}, {"64", 4}};
  for (const count_case& c : cases) {
    for (const known_report& r : small_reports) {
      SCOPED_TRACE(testing::Message() << "online " << c.online << ", n " << r.n);
      const interposed_run run =
          run_interposed({std::to_string(r.n)}, {std::string("STACKFLIP_TEST_ONLINE=") + c.online});
      EXPECT_EQ(run.result.status, 0);
      EXPECT_EQ(run.result.out, report(r.n, r.checksum, r.max_flips));
      EXPECT_EQ(run.result.err, "");
      // All threads are created before the first join; joins go in
      // creation order; the ranges are equal, contiguous and cover 0 ... n!.
      std::vector<std::string> expected;
      const int total = factorial(r.n), chunk = (total + c.workers - 1) / c.workers;
      for (int k = 0; k < c.workers; ++k)
        expected.push_back(create_line(k * chunk, std::min((k + 1) * chunk, total)));
      for (int k = 0; k < c.workers; ++k)
        expected.push_back("join " + std::to_string(k));
      EXPECT_EQ(run.log, expected);
    }
  }
}

TEST(WorkerCount, ThreeOverFourWorkersLeavesTheFourthRangeEmpty) {
  const interposed_run run = run_interposed({"3"}, {"STACKFLIP_TEST_ONLINE=4"});
  EXPECT_EQ(run.result.out, report(3, 2, 2));
  const std::vector<std::string> expected = {
      create_line(0, 2), create_line(2, 4), create_line(4, 6), create_line(6, 6),
      "join 0",          "join 1",          "join 2",          "join 3"};
  EXPECT_EQ(run.log, expected);
}

// A failing first join ends the run as soon as all four threads exist, so
// the split of 12! shows without waiting for it.
TEST(ThreadFailure, JoinErrorEndsAtOnceWithThatErrorAndNoOutput) {
  const long long q = factorial(12) / 4;
  const interposed_run run =
      run_interposed({"12"}, {"STACKFLIP_TEST_ONLINE=64", "STACKFLIP_TEST_JOIN_FAIL=0:22"});
  EXPECT_EQ(run.result.status, EINVAL);
  EXPECT_EQ(run.result.out, "");
  EXPECT_EQ(run.result.err, "");
  const std::vector<std::string> expected = {create_line(0, q), create_line(q, 2 * q),
                                             create_line(2 * q, 3 * q), create_line(3 * q, 4 * q)};
  EXPECT_EQ(run.log, expected);

  const long long p = factorial(9) / 4;
  const interposed_run later =
      run_interposed({"9"}, {"STACKFLIP_TEST_ONLINE=4", "STACKFLIP_TEST_JOIN_FAIL=2:35"});
  EXPECT_EQ(later.result.status, EDEADLK);
  EXPECT_EQ(later.result.out, "");
  const std::vector<std::string> joined_two = {create_line(0, p),
                                               create_line(p, 2 * p),
                                               create_line(2 * p, 3 * p),
                                               create_line(3 * p, 4 * p),
                                               "join 0",
                                               "join 1"};
  EXPECT_EQ(later.log, joined_two);
}

TEST(ThreadFailure, CreationErrorEndsAtOnceWithThatErrorAndNoOutput) {
  struct failure {
    int call, error;
  };
  // Later failures leave running workers behind, which go on writing into
  // their records while the process ends.
  const failure failures[] = {{0, EAGAIN}, {2, EINVAL}, {3, EPERM}};
  for (const failure& f : failures) {
    SCOPED_TRACE(testing::Message() << "creation " << f.call << " fails with " << f.error);
    const interposed_run run = run_interposed(
        {"12"}, {"STACKFLIP_TEST_ONLINE=4", "STACKFLIP_TEST_CREATE_FAIL=" + std::to_string(f.call) +
                                                ":" + std::to_string(f.error)});
    EXPECT_EQ(run.result.status, f.error);
    EXPECT_EQ(run.result.out, "");
    EXPECT_EQ(run.result.err, "");
    EXPECT_EQ(run.log.size(), static_cast<size_t>(f.call));
  }
}

TEST(ReportWrite, AFailedWriteOrFlushEndsWithStatusFour) {
  // The shell only sets up standard output and replaces itself with the
  // program.
  for (const char* redirection : {">&-", ">/dev/full"}) {
    const child_result result =
        run_child({"/bin/sh", "-c", std::string("exec \"$0\" 6 ") + redirection, STACKFLIP});
    EXPECT_EQ(result.status, 4) << redirection;
    EXPECT_EQ(result.err, "") << redirection;
  }
}

}  // namespace
