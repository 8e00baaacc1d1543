/*
 * Starts a program with fork and execve and returns its exit status with what it wrote. Standard
 * output comes back through a pipe, which is read to its end before the child is waited for, since
 * a child blocked on a full pipe would never exit. Standard error is read from its file once the
 * child has ended.
 */
#include "child_process.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

extern char **environ;

namespace {

std::string read_all(int fd) {
  std::string text;
  char buffer[4096];
  ssize_t got;
  while ((got = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, got);
  close(fd);
  return text;
}

}  // namespace

child_result run_child(const std::vector<std::string> &argv, const child_options &options) {
  std::vector<std::string> environment;
  for (char **e = environ; *e; ++e) environment.emplace_back(*e);
  for (const auto &e : options.extra_environment) environment.push_back(e);
  std::vector<char *> args, env;
  for (const auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
  args.push_back(nullptr);
  for (const auto &e : environment) env.push_back(const_cast<char *>(e.c_str()));
  env.push_back(nullptr);

  // Standard error goes to a file, so that a child writing much to it
  // cannot block while we are still reading standard output.
  int out[2];
  FILE *err = std::tmpfile();
  if (!err || pipe(out) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fileno(err), 2);
    switch (options.output) {
      case standard_output::captured: dup2(out[1], 1); break;
      case standard_output::closed: close(1); break;
      case standard_output::full_device: {
        const int full = open("/dev/full", O_WRONLY);
        if (full < 0) _exit(127);
        dup2(full, 1);
        close(full);
        break;
      }
    }
    close(out[0]);
    close(out[1]);
    execve(args[0], args.data(), env.data());
    _exit(127);
  }
  // While the parent still holds this write end, read_all cannot see end of file.
  close(out[1]);
  child_result result;
  result.out = read_all(out[0]);
  int wait_status = 0;
  waitpid(pid, &wait_status, 0);
  result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
  // The offset is shared with the child, whose writes have moved it to the end.
  lseek(fileno(err), 0, SEEK_SET);
  // read_all closes the descriptor it is given, so it gets a duplicate and the original is left to
  // fclose.
  result.err = read_all(dup(fileno(err)));
  std::fclose(err);
  return result;
}
