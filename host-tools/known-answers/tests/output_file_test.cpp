// A report stopped while it is written: the partial file goes with it.
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "output_file.h"

namespace {

namespace fs = std::filesystem;

bool holds_a_partial_file(const std::string& dir) {
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().find(".partial") != std::string::npos) return true;
  return false;
}

TEST(OutputFile, AStopWhileWritingRemovesThePartialFile) {
  char folder[] = "/tmp/output file XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string dir = folder, report = dir + "/report.json";
  // Big enough to take a while to write, so that the stop comes during it.
  const std::string text(64 << 20, 'x');
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // As a user's shell leaves it, whatever this test inherited.
    signal(SIGTERM, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    std::string error;
    write_output(report, text, error);
    _exit(0);
  }
  bool seen = false;
  for (int i = 0; i < 5000 && !seen; ++i) {
    seen = holds_a_partial_file(dir);
    if (!seen) usleep(200);
  }
  kill(child, SIGTERM);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(seen) << "the write ended before it was seen";
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "ended with " << status;
  EXPECT_FALSE(fs::exists(report));
  EXPECT_FALSE(holds_a_partial_file(dir));
  fs::remove_all(dir);
}

}  // namespace
