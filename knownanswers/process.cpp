#include "process.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <set>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

// Each command runs under a keeper: a process forked from the runner that
// makes itself the child subreaper of the case, starts the command in a
// process group of its own, and once the command has exited (or the runner
// asks it to end) kills the group and every process that was re-parented
// to it, so nothing of the case outlives it. It then reports the command's
// wait status and resource use on a pipe. The keeper is a fork of a
// threaded program: between fork and _exit it makes system calls only.

namespace {

// What the keeper writes on its report pipe, once.
struct keeper_report {
  int32_t exec_errno;  // 0 when the command started
  int32_t wait_status;
  int32_t ended_on_request;
  int64_t user_usec;
  int64_t system_usec;
  int64_t max_rss_kib;
  int64_t wall_nsec;
};

// Everything the keeper needs, prepared before the fork.
struct launch {
  const char* path;
  char* const* argv;
  char* const* envp;
  int stdin_read, stdout_write, stderr_write, report_write;
  pid_t runner;
  const char* working_dir;  // nullptr: the runner's
};

std::mutex registry_lock;
std::set<pid_t> running_keepers;
bool ending = false;

double now_seconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec * 1e-9;
}

void close_fd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// ---- The keeper: async-signal-safe calls only. ----

volatile sig_atomic_t end_requested = 0;
int wake_write = -1;

void on_keeper_signal(int sig) {
  if (sig == SIGTERM) end_requested = 1;
  int saved = errno;
  (void)!write(wake_write, "", 1);
  errno = saved;
}

int64_t nsec_now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// The parent pid in the text of /proc/PID/stat ("pid (comm) S ppid ..."),
// or -1. The command name may hold anything, so the last ')' ends it.
long parent_in_stat(const char* text, ssize_t n) {
  ssize_t close_paren = -1;
  for (ssize_t i = 0; i < n; ++i)
    if (text[i] == ')') close_paren = i;
  if (close_paren < 0 || close_paren + 4 >= n) return -1;
  long ppid = 0;
  for (ssize_t i = close_paren + 4; i < n && text[i] >= '0' && text[i] <= '9'; ++i)
    ppid = ppid * 10 + (text[i] - '0');
  return ppid;
}

// Sends SIGKILL to every child of `self` found in /proc; returns how many.
int kill_children(pid_t self) {
  int dir = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return 0;
  int killed = 0;
  alignas(dirent64) char entries[4096];
  for (ssize_t n; (n = getdents64(dir, entries, sizeof entries)) > 0;) {
    for (ssize_t at = 0; at < n;) {
      const dirent64* d = reinterpret_cast<const dirent64*>(entries + at);
      at += d->d_reclen;
      const char* name = d->d_name;
      if (name[0] < '1' || name[0] > '9') continue;
      char path[64] = "/proc/";
      size_t len = 6;
      long pid = 0;
      for (const char* c = name; *c && len < 40; ++c) {
        path[len++] = *c;
        pid = pid * 10 + (*c - '0');
      }
      std::memcpy(path + len, "/stat", 6);
      int fd = open(path, O_RDONLY | O_CLOEXEC);
      if (fd < 0) continue;
      char stat[512];
      ssize_t got = read(fd, stat, sizeof stat);
      close(fd);
      if (got > 0 && parent_in_stat(stat, got) == self) {
        kill(static_cast<pid_t>(pid), SIGKILL);
        ++killed;
      }
    }
  }
  close(dir);
  return killed;
}

[[noreturn]] void keep_case(const launch& l) {
  // Die with the runner's thread that forked us; if it is already gone,
  // nobody waits for the report.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != l.runner) _exit(1);
  // A group of its own: a terminal's Ctrl-C reaches the runner, which then
  // ends each case in order.
  setpgid(0, 0);
  prctl(PR_SET_CHILD_SUBREAPER, 1);

  // The command's standard streams as 0, 1, 2 and the report pipe as 3;
  // every other descriptor of the runner (other cases' pipes) is closed, so
  // those cases see the end of their output when their own command ends.
  dup2(l.stdin_read, 0);
  dup2(l.stdout_write, 1);
  dup2(l.stderr_write, 2);
  dup2(l.report_write, 3);
  fcntl(3, F_SETFD, FD_CLOEXEC);
  close_range(4, ~0u, 0);

  int wake[2], exec_status[2];
  keeper_report r{};
  if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0 || pipe2(exec_status, O_CLOEXEC) != 0) {
    r.exec_errno = errno;
    (void)!write(3, &r, sizeof r);
    _exit(0);
  }
  wake_write = wake[1];
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = on_keeper_signal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGTERM, &sa, nullptr);
  sa.sa_flags = SA_NOCLDSTOP;
  sigaction(SIGCHLD, &sa, nullptr);

  const int64_t started = nsec_now();
  pid_t child = fork();
  if (child == 0) {
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // As from a shell: default SIGPIPE (the runner ignores it), no blocked
    // signals.
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGCHLD, &sa, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (!l.working_dir || chdir(l.working_dir) == 0) execve(l.path, l.argv, l.envp);
    int e = errno;
    (void)!write(exec_status[1], &e, sizeof e);
    _exit(127);
  }
  close(0);
  close(1);
  close(2);
  close(exec_status[1]);
  if (child < 0) {
    r.exec_errno = errno;
    (void)!write(3, &r, sizeof r);
    _exit(0);
  }
  setpgid(child, child);
  sigset_t wanted;
  sigemptyset(&wanted);
  sigaddset(&wanted, SIGTERM);
  sigaddset(&wanted, SIGCHLD);
  sigprocmask(SIG_UNBLOCK, &wanted, nullptr);

  int exec_errno = 0;
  while (read(exec_status[0], &exec_errno, sizeof exec_errno) < 0 && errno == EINTR) {
  }

  // Every signal writes a byte to the wake pipe, so a request that arrives
  // between the check and poll() still wakes it.
  int status = 0;
  rusage usage{};
  bool killed = false;
  while (true) {
    pid_t done = wait4(child, &status, WNOHANG, &usage);
    if (done == child || (done < 0 && errno != EINTR)) break;
    if (end_requested && !killed) {
      kill(-child, SIGKILL);
      killed = true;
    }
    pollfd p = {wake[0], POLLIN, 0};
    poll(&p, 1, -1);
    char drain[64];
    while (read(wake[0], drain, sizeof drain) > 0) {
    }
  }
  r.wall_nsec = nsec_now() - started;

  // What the command left behind: its group, then everything re-parented
  // here (a descendant that called setsid is found when its parent dies).
  kill(-child, SIGKILL);
  while (true) {
    int found = kill_children(getpid());
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    if (found == 0 && waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD) break;
    timespec pause = {0, 1000000};
    nanosleep(&pause, nullptr);
  }

  r.exec_errno = exec_errno;
  r.wait_status = status;
  r.ended_on_request = end_requested;
  r.user_usec = int64_t(usage.ru_utime.tv_sec) * 1000000 + usage.ru_utime.tv_usec;
  r.system_usec = int64_t(usage.ru_stime.tv_sec) * 1000000 + usage.ru_stime.tv_usec;
  r.max_rss_kib = usage.ru_maxrss;
  (void)!write(3, &r, sizeof r);
  _exit(0);
}

// ---- The runner's side. ----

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
  void close_both() {
    close_fd(read_end);
    close_fd(write_end);
  }
};

std::vector<char*> c_strings(const std::vector<std::string>& strings) {
  std::vector<char*> result;
  for (const auto& s : strings)
    result.push_back(const_cast<char*>(s.c_str()));
  result.push_back(nullptr);
  return result;
}

// Why `path` cannot be run, or 0 when it can.
int unrunnable(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return errno;
  if (S_ISDIR(st.st_mode)) return EISDIR;
  if (!S_ISREG(st.st_mode) || access(path.c_str(), X_OK) != 0) return EACCES;
  return 0;
}

}  // namespace

std::string find_executable(const std::string& name) {
  if (name.empty()) return "";
  if (name.find('/') != std::string::npos) return unrunnable(name) == 0 ? name : "";
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t colon = dirs.find(':', start);
    if (colon == std::string::npos) colon = dirs.size();
    // An empty PATH entry means the current folder.
    std::string dir = colon > start ? dirs.substr(start, colon - start) : std::string(".");
    std::string candidate = dir + "/" + name;
    if (unrunnable(candidate) == 0) return candidate;
    start = colon + 1;
  }
  return "";
}

std::vector<std::string> child_environment(const std::vector<std::string>& env) {
  auto name_of = [](const std::string& assignment) {
    return assignment.substr(0, assignment.find('='));
  };
  std::vector<std::string> result;
  for (char** e = environ; *e; ++e) {
    std::string inherited = *e;
    bool replaced = false;
    for (const auto& set : env)
      replaced = replaced || name_of(set) == name_of(inherited);
    if (!replaced) result.push_back(inherited);
  }
  result.insert(result.end(), env.begin(), env.end());
  return result;
}

bool child_subreaper_available() {
  int flag = 0;
  return prctl(PR_GET_CHILD_SUBREAPER, &flag) == 0;
}

void end_every_process() {
  std::lock_guard<std::mutex> hold(registry_lock);
  ending = true;
  for (pid_t keeper : running_keepers)
    kill(keeper, SIGTERM);
}

process_result run_process(const std::vector<std::string>& argv, const std::string& stdin_bytes,
                           double timeout_seconds, const std::vector<std::string>& env,
                           size_t output_cap, const std::string& working_dir) {
  // A child that stops reading its input must not end the runner.
  std::signal(SIGPIPE, SIG_IGN);
  process_result result;
  const std::string path = find_executable(argv.at(0));
  if (path.empty()) {
    int why = argv[0].find('/') != std::string::npos ? unrunnable(argv[0]) : ENOENT;
    result.start_error = argv[0] + ": " + std::strerror(why);
    if (argv[0].find('/') == std::string::npos) result.start_error += " (not found in PATH)";
    return result;
  }
  std::vector<char*> args = c_strings(argv);
  const std::vector<std::string> environment = child_environment(env);
  std::vector<char*> envp = c_strings(environment);

  pipe_pair in, out, err, report;
  if (!in.open() || !out.open() || !err.open() || !report.open()) {
    result.start_error = std::string("pipe: ") + std::strerror(errno);
    in.close_both(), out.close_both(), err.close_both(), report.close_both();
    return result;
  }
  launch l{path.c_str(),  args.data(),   envp.data(),      in.read_end,
           out.write_end, err.write_end, report.write_end, getpid(),
           working_dir.empty() ? nullptr : working_dir.c_str()};

  // The keeper starts with these blocked and takes SIGTERM and SIGCHLD only
  // once its handlers are in place.
  sigset_t blocked, previous;
  sigemptyset(&blocked);
  for (int sig : {SIGTERM, SIGCHLD, SIGINT, SIGHUP, SIGQUIT})
    sigaddset(&blocked, sig);
  pthread_sigmask(SIG_BLOCK, &blocked, &previous);
  pid_t keeper = 0;  // stays 0 when the runner is stopping
  {
    std::lock_guard<std::mutex> hold(registry_lock);
    if (!ending) {
      keeper = fork();
      if (keeper == 0) keep_case(l);
      if (keeper > 0) running_keepers.insert(keeper);
    }
  }
  int fork_errno = errno;
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  close_fd(in.read_end);
  close_fd(out.write_end);
  close_fd(err.write_end);
  close_fd(report.write_end);
  if (keeper <= 0) {
    result.interrupted = keeper == 0;
    result.start_error = keeper == 0 ? "not started: the runner is stopping"
                                     : std::string("fork: ") + std::strerror(fork_errno);
    in.close_both(), out.close_both(), err.close_both(), report.close_both();
    return result;
  }

  size_t written = 0;
  if (stdin_bytes.empty())
    close_fd(in.write_end);
  else
    fcntl(in.write_end, F_SETFL, O_NONBLOCK);

  keeper_report r{};
  size_t report_bytes = 0;
  const double start = now_seconds();
  const double deadline = start + timeout_seconds;
  double asked_to_end = 0;  // when the keeper was asked to end the case
  auto ask_to_end = [&] {
    if (asked_to_end == 0) {
      kill(keeper, SIGTERM);
      asked_to_end = now_seconds();
    }
  };
  while (out.read_end >= 0 || err.read_end >= 0 || report.read_end >= 0) {
    pollfd fds[4];
    int count = 0;
    for (int fd : {out.read_end, err.read_end, report.read_end})
      if (fd >= 0) fds[count++] = {fd, POLLIN, 0};
    if (in.write_end >= 0) fds[count++] = {in.write_end, POLLOUT, 0};
    double now = now_seconds();
    if (now >= deadline && asked_to_end == 0) {
      result.timed_out = true;
      ask_to_end();
    }
    // A keeper that does not end its case within seconds is ended itself;
    // its command then dies with it.
    if (asked_to_end != 0 && now > asked_to_end + 10) kill(keeper, SIGKILL);
    double until = asked_to_end != 0 ? asked_to_end + 11 : deadline;
    int ready = poll(fds, count, std::max(1, static_cast<int>((until - now) * 1000) + 1));
    if (ready < 0 && errno != EINTR) break;
    for (int i = 0; i < count && ready > 0; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == in.write_end) {
        ssize_t n = write(in.write_end, stdin_bytes.data() + written, stdin_bytes.size() - written);
        if (n > 0) written += static_cast<size_t>(n);
        if ((n < 0 && errno != EAGAIN) || written == stdin_bytes.size()) close_fd(in.write_end);
        continue;
      }
      if (fds[i].fd == report.read_end) {
        ssize_t n = read(report.read_end, reinterpret_cast<char*>(&r) + report_bytes,
                         sizeof r - report_bytes);
        if (n <= 0)
          close_fd(report.read_end);
        else
          report_bytes += static_cast<size_t>(n);
        continue;
      }
      char buffer[65536];
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      bool is_out = fds[i].fd == out.read_end;
      if (n <= 0) {
        close_fd(is_out ? out.read_end : err.read_end);
        continue;
      }
      std::string& kept = is_out ? result.stdout_bytes : result.stderr_bytes;
      size_t room = output_cap - kept.size();
      kept.append(buffer, std::min(room, static_cast<size_t>(n)));
      if (static_cast<size_t>(n) > room) {
        (is_out ? result.stdout_over_cap : result.stderr_over_cap) = true;
        ask_to_end();
      }
    }
  }
  close_fd(in.write_end);
  close_fd(out.read_end);
  close_fd(err.read_end);
  close_fd(report.read_end);
  int keeper_status = 0;
  while (waitpid(keeper, &keeper_status, 0) < 0 && errno == EINTR) {
  }
  bool stopping = false;
  {
    std::lock_guard<std::mutex> hold(registry_lock);
    running_keepers.erase(keeper);
    stopping = ending;
  }

  if (report_bytes != sizeof r) {
    result.start_error = "the process that keeps the case ended without a report";
    return result;
  }
  if (r.exec_errno != 0) {
    result.start_error = argv[0] + ": " + std::strerror(r.exec_errno);
    return result;
  }
  result.started = true;
  result.wait_status = r.wait_status;
  // The keeper cannot tell who asked it to end the case: only while the
  // runner is stopping was it the runner. A SIGTERM from anyone else (the
  // command signalling its parent, say) leaves a case that ran and was
  // killed, judged as such.
  result.interrupted = stopping && r.ended_on_request && !result.timed_out &&
                       !result.stdout_over_cap && !result.stderr_over_cap;
  result.wall_seconds = r.wall_nsec * 1e-9;
  result.cpu_seconds = (r.user_usec + r.system_usec) * 1e-6;
  result.max_rss_kib = r.max_rss_kib;
  return result;
}
