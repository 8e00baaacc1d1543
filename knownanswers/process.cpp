#include "process.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

namespace {

double now_seconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec * 1e-9;
}

struct pipe_pair {
  int read_end = -1;
  int write_end = -1;
  bool open() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    read_end = fds[0];
    write_end = fds[1];
    return true;
  }
};

void close_fd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

}  // namespace

bool is_executable(const std::string& name) {
  if (name.empty()) return false;
  if (name.find('/') != std::string::npos) return access(name.c_str(), X_OK) == 0;
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t colon = dirs.find(':', start);
    if (colon == std::string::npos) colon = dirs.size();
    // An empty PATH entry means the current folder.
    std::string dir = colon > start ? dirs.substr(start, colon - start) : std::string(".");
    if (access((dir + "/" + name).c_str(), X_OK) == 0) return true;
    start = colon + 1;
  }
  return false;
}

std::vector<std::string> child_environment(const std::vector<std::string>& env) {
  auto name_of = [](const std::string& assignment) {
    return assignment.substr(0, assignment.find('='));
  };
  std::vector<std::string> result;
  for (char** e = environ; *e; ++e) {
    std::string inherited = *e;
    bool replaced = false;
    for (const auto& set : env) replaced = replaced || name_of(set) == name_of(inherited);
    if (!replaced) result.push_back(inherited);
  }
  result.insert(result.end(), env.begin(), env.end());
  return result;
}

process_result run_process(const std::vector<std::string>& argv, const std::string& stdin_bytes,
                           int timeout_seconds, const std::vector<std::string>& env) {
  // A child that stops reading its input must not end the runner.
  std::signal(SIGPIPE, SIG_IGN);
  process_result result;
  pipe_pair in, out, err;
  if (!in.open() || !out.open() || !err.open()) {
    result.start_error = std::string("pipe: ") + std::strerror(errno);
    close_fd(in.read_end), close_fd(in.write_end), close_fd(out.read_end);
    close_fd(out.write_end), close_fd(err.read_end), close_fd(err.write_end);
    return result;
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in.read_end, 0);
  posix_spawn_file_actions_adddup2(&actions, out.write_end, 1);
  posix_spawn_file_actions_adddup2(&actions, err.write_end, 2);

  // The child gets default SIGPIPE handling and an empty signal mask, as
  // from a shell.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults, empty;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigemptyset(&empty);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &empty);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK |
                                      POSIX_SPAWN_SETPGROUP);

  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const std::vector<std::string> environment = child_environment(env);
  std::vector<char*> envp;
  for (const auto& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  const double start = now_seconds();
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  close_fd(in.read_end);
  close_fd(out.write_end);
  close_fd(err.write_end);
  if (rc != 0) {
    result.start_error = argv[0] + ": " + std::strerror(rc);
    close_fd(in.write_end), close_fd(out.read_end), close_fd(err.read_end);
    return result;
  }
  result.started = true;

  size_t written = 0;
  if (stdin_bytes.empty()) close_fd(in.write_end);
  else fcntl(in.write_end, F_SETFL, O_NONBLOCK);

  const double deadline = start + timeout_seconds;
  while (out.read_end >= 0 || err.read_end >= 0) {
    pollfd fds[3];
    int count = 0;
    if (out.read_end >= 0) fds[count++] = {out.read_end, POLLIN, 0};
    if (err.read_end >= 0) fds[count++] = {err.read_end, POLLIN, 0};
    if (in.write_end >= 0) fds[count++] = {in.write_end, POLLOUT, 0};
    double left = deadline - now_seconds();
    if (left <= 0) {
      result.timed_out = true;
      kill(-pid, SIGKILL);
      break;
    }
    int ready = poll(fds, count, static_cast<int>(left * 1000) + 1);
    if (ready < 0 && errno != EINTR) break;
    for (int i = 0; i < count && ready > 0; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == in.write_end) {
        ssize_t n = write(in.write_end, stdin_bytes.data() + written, stdin_bytes.size() - written);
        if (n > 0) written += static_cast<size_t>(n);
        if (n < 0 || written == stdin_bytes.size()) close_fd(in.write_end);
        continue;
      }
      char buffer[65536];
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n <= 0) {
        close_fd(fds[i].fd == out.read_end ? out.read_end : err.read_end);
        continue;
      }
      (fds[i].fd == out.read_end ? result.stdout_bytes : result.stderr_bytes).append(buffer, n);
    }
  }
  close_fd(in.write_end);
  close_fd(out.read_end);
  close_fd(err.read_end);

  // The output pipes close when the process exits, unless it left children
  // holding them; those are ended with the group once the deadline passes.
  int status = 0;
  while (true) {
    pid_t done = waitpid(pid, &status, result.timed_out ? 0 : WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) break;
    if (now_seconds() > deadline) {
      result.timed_out = true;
      kill(-pid, SIGKILL);
    } else {
      usleep(1000);
    }
  }
  result.wait_status = status;
  result.seconds = now_seconds() - start;
  return result;
}
