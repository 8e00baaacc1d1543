#include "keeper.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

// The launcher is a fork of the runner taken while the runner had one
// thread, and each keeper is a fork of the launcher, which never starts a
// thread: both may allocate and call the C library freely.
//
// A case's processes may signal, stop or kill their keeper (a program that
// notifies its parent with SIGUSR1, say). The keeper ignores every signal
// it can and takes requests only from its control pipe; the launcher
// continues a keeper that was stopped; and when one is killed, the
// launcher, the child subreaper above every keeper, ends whatever the
// keeper left and sends its report for it.

namespace {

int wake_write = -1;

void on_child(int /*signal*/) {
  int saved = errno;
  (void)!write(wake_write, "", 1);
  errno = saved;
}

// A pipe that every SIGCHLD writes a byte to, so that one arriving just
// before poll() still wakes it.
bool wake_on_child(int wake[2], int flags) {
  if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  wake_write = wake[1];
  struct sigaction sa {};
  sa.sa_handler = on_child;
  sa.sa_flags = SA_RESTART | flags;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGCHLD, &sa, nullptr);
  return true;
}

void drain(int fd) {
  char bytes[64];
  while (read(fd, bytes, sizeof bytes) > 0) {
  }
}

// Every signal that can be caught but SIGCHLD gets `handler`.
void set_signals(sighandler_t handler) {
  struct sigaction sa {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig)
    if (sig != SIGKILL && sig != SIGSTOP && sig != SIGCHLD) sigaction(sig, &sa, nullptr);
}

int64_t nsec_now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

int64_t usec(const timeval& t) {
  return int64_t(t.tv_sec) * 1000000 + t.tv_usec;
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

// Sends SIGKILL to every child of this process found in /proc but those
// in `spared`; returns how many it found.
int kill_children(const std::vector<pid_t>& spared = {}) {
  const pid_t self = getpid();
  int dir = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return 0;
  int killed = 0;
  alignas(dirent64) char entries[4096];
  for (ssize_t n; (n = getdents64(dir, entries, sizeof entries)) > 0;) {
    for (ssize_t at = 0; at < n;) {
      const auto* d = reinterpret_cast<const dirent64*>(entries + at);
      at += d->d_reclen;
      if (d->d_name[0] < '1' || d->d_name[0] > '9') continue;
      const std::string path = std::string("/proc/") + d->d_name + "/stat";
      int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) continue;
      char stat[512];
      ssize_t got = read(fd, stat, sizeof stat);
      close(fd);
      const auto pid = static_cast<pid_t>(std::strtol(d->d_name, nullptr, 10));
      if (got <= 0 || parent_in_stat(stat, got) != self) continue;
      bool spare = false;
      for (pid_t s : spared)
        spare = spare || s == pid;
      if (spare) continue;
      kill(pid, SIGKILL);
      ++killed;
    }
  }
  close(dir);
  return killed;
}

// Reaps what is ready; returns false once this process has no child left.
bool reap_children() {
  while (waitpid(-1, nullptr, WNOHANG) > 0) {
  }
  return !(waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD);
}

// ---- The keeper. ----

struct command_line {
  std::string path;
  std::vector<std::string> argv, envp;
  std::string working_dir;  // empty: the launcher's
};

bool read_all(int fd, std::string& bytes) {
  char buffer[65536];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    bytes.append(buffer, static_cast<size_t>(n));
  }
  return true;
}

bool read_command(int fd, command_line& c) {
  std::string bytes;
  uint32_t counts[2];
  if (!read_all(fd, bytes) || bytes.size() < sizeof counts) return false;
  std::memcpy(counts, bytes.data(), sizeof counts);
  size_t at = sizeof counts;
  auto next_word = [&](std::string& word) {
    size_t end = bytes.find('\0', at);
    if (end == std::string::npos) return false;
    word = bytes.substr(at, end - at);
    at = end + 1;
    return true;
  };
  if (!next_word(c.path)) return false;
  c.argv.resize(counts[0]);
  c.envp.resize(counts[1]);
  for (auto& word : c.argv)
    if (!next_word(word)) return false;
  for (auto& word : c.envp)
    if (!next_word(word)) return false;
  return next_word(c.working_dir) && at == bytes.size();
}

std::vector<char*> c_strings(std::vector<std::string>& strings) {
  std::vector<char*> result;
  result.reserve(strings.size() + 1);
  for (auto& s : strings)
    result.push_back(s.data());
  result.push_back(nullptr);
  return result;
}

// The request's descriptors as 0 to 5, nothing else open; the keeper's own
// (report, control, command) are not passed on to the command. Everything
// else is closed first and each is copied to 6 or above before it is moved
// down, so that a move closes none still to be moved: under a descriptor
// limit of 12 or more there is always room.
void take_descriptors(const int (&fds)[keeper_descriptor_count]) {
  int kept[keeper_descriptor_count];
  std::copy(std::begin(fds), std::end(fds), std::begin(kept));
  std::sort(std::begin(kept), std::end(kept));
  unsigned from = 0;
  for (int fd : kept) {
    if (static_cast<unsigned>(fd) > from) close_range(from, static_cast<unsigned>(fd) - 1, 0);
    from = static_cast<unsigned>(fd) + 1;
  }
  close_range(from, ~0u, 0);
  int high[keeper_descriptor_count];
  for (int i = 0; i < keeper_descriptor_count; ++i)
    high[i] = fcntl(fds[i], F_DUPFD_CLOEXEC, keeper_descriptor_count);
  for (int i = 0; i < keeper_descriptor_count; ++i)
    dup2(high[i], i);
  close_range(keeper_descriptor_count, ~0u, 0);
  for (int fd : {report_pipe, control_pipe, command_pipe})
    fcntl(fd, F_SETFD, FD_CLOEXEC);
}

[[noreturn]] void send_report(const keeper_report& r) {
  (void)!write(report_pipe, &r, sizeof r);
  _exit(0);
}

// In a process group of its own, as from a shell: default signals, none
// blocked, and death with the keeper. Returns the command's pid, or -1
// with errno set.
pid_t start_command(command_line& c, int exec_status_write) {
  std::vector<char*> argv = c_strings(c.argv), envp = c_strings(c.envp);
  pid_t child = fork();
  if (child != 0) return child;
  setpgid(0, 0);
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  set_signals(SIG_DFL);
  signal(SIGCHLD, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  if (c.working_dir.empty() || chdir(c.working_dir.c_str()) == 0)
    execve(c.path.c_str(), argv.data(), envp.data());
  int e = errno;
  (void)!write(exec_status_write, &e, sizeof e);
  _exit(127);
}

// Waits for the command to exit; a request on the control pipe (or its
// closing) kills the command's group. Returns whether that happened.
bool wait_for_command(pid_t child, int wake, int& status, rusage& usage) {
  bool killed = false;
  while (true) {
    pid_t done = wait4(child, &status, WNOHANG, &usage);
    if (done == child || (done < 0 && errno != EINTR)) return killed;
    pollfd p[2] = {{wake, POLLIN, 0}, {killed ? -1 : int(control_pipe), POLLIN, 0}};
    poll(p, 2, -1);
    drain(wake);
    if (p[1].revents != 0) {
      kill(-child, SIGKILL);
      killed = true;
    }
  }
}

// What the command left behind: its group, then everything re-parented
// here (a descendant that called setsid is found when its parent dies).
void end_what_is_left(pid_t child) {
  kill(-child, SIGKILL);
  while (true) {
    int found = kill_children();
    if (!reap_children() && found == 0) return;
    timespec pause = {0, 1000000};
    nanosleep(&pause, nullptr);
  }
}

[[noreturn]] void keep_case(const int (&fds)[keeper_descriptor_count]) {
  take_descriptors(fds);
  keeper_report r{};
  command_line c;
  if (!read_command(command_pipe, c)) _exit(1);  // the runner is gone
  close(command_pipe);
  // A group of its own, so that a terminal's signals to the runner's group
  // miss it.
  setpgid(0, 0);
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  set_signals(SIG_IGN);
  int wake[2], exec_status[2];
  if (!wake_on_child(wake, SA_NOCLDSTOP) || pipe2(exec_status, O_CLOEXEC) != 0) {
    r.exec_errno = errno;
    send_report(r);
  }

  const int64_t started = nsec_now();
  pid_t child = start_command(c, exec_status[1]);
  r.exec_errno = child < 0 ? errno : 0;
  for (int fd : {int(command_stdin), int(command_stdout), int(command_stderr), exec_status[1]})
    close(fd);
  if (child < 0) send_report(r);
  setpgid(child, child);
  while (read(exec_status[0], &r.exec_errno, sizeof r.exec_errno) < 0 && errno == EINTR) {
  }

  int status = 0;
  rusage usage{};
  r.ended_on_request = wait_for_command(child, wake[0], status, usage);
  r.wall_nsec = nsec_now() - started;
  end_what_is_left(child);
  r.wait_status = status;
  r.user_usec = usec(usage.ru_utime);
  r.system_usec = usec(usage.ru_stime);
  r.max_rss_kib = usage.ru_maxrss;
  send_report(r);
}

// ---- The launcher. ----

struct kept_case {
  uint64_t id;
  pid_t keeper;
  int report;  // a copy of the keeper's report pipe, for its death
};

// One request from the runner; false once the runner's end is closed.
bool receive(int socket, launcher_request& q, std::vector<int>& fds) {
  iovec iov{&q, sizeof q};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * keeper_descriptor_count)];
  msghdr m{};
  m.msg_iov = &iov;
  m.msg_iovlen = 1;
  m.msg_control = control;
  m.msg_controllen = sizeof control;
  ssize_t n;
  while ((n = recvmsg(socket, &m, MSG_CMSG_CLOEXEC)) < 0 && errno == EINTR) {
  }
  fds.clear();
  for (cmsghdr* c = CMSG_FIRSTHDR(&m); n > 0 && c; c = CMSG_NXTHDR(&m, c))
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) {
      size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
      const auto* data = reinterpret_cast<const int*>(CMSG_DATA(c));
      fds.insert(fds.end(), data, data + count);
    }
  return n == sizeof q;
}

void start_keeper(uint64_t id, const std::vector<int>& fds, std::vector<kept_case>& kept) {
  if (fds.size() != keeper_descriptor_count) {
    for (int fd : fds)
      close(fd);
    return;
  }
  int passed[keeper_descriptor_count] = {};
  std::copy(fds.begin(), fds.end(), passed);
  const int report = fcntl(passed[report_pipe], F_DUPFD_CLOEXEC, 0);
  const pid_t keeper = fork();
  if (keeper == 0) keep_case(passed);
  const int fork_errno = errno;
  for (int fd : fds)
    close(fd);
  if (keeper > 0) {
    kept.push_back({id, keeper, report});
    return;
  }
  keeper_report r{};
  r.exec_errno = fork_errno;
  (void)!write(report, &r, sizeof r);
  close(report);
}

// Keepers that stopped are continued; one that died by a signal gets its
// report written here. Children that are not keepers are ended by the
// caller.
void reap_keepers(std::vector<kept_case>& kept) {
  int status;
  for (pid_t pid; (pid = waitpid(-1, &status, WNOHANG | WUNTRACED)) > 0;) {
    auto k =
        std::find_if(kept.begin(), kept.end(), [&](const kept_case& c) { return c.keeper == pid; });
    if (k == kept.end()) continue;
    if (WIFSTOPPED(status)) {
      kill(pid, SIGCONT);
      continue;
    }
    if (WIFSIGNALED(status)) {
      keeper_report r{};
      r.keeper_signal = WTERMSIG(status);
      (void)!write(k->report, &r, sizeof r);
    }
    close(k->report);
    kept.erase(k);
  }
}

[[noreturn]] void launch_keepers(int socket) {
  // Only the socket and /dev/null as 0 to 2: the runner's own streams are
  // not held open here.
  dup2(socket, 3);
  close_range(4, ~0u, 0);
  int null = open("/dev/null", O_RDWR);
  for (int fd = 0; fd < 3; ++fd)
    dup2(null, fd);
  if (null > 3) close(null);
  socket = 3;
  prctl(PR_SET_NAME, "case-launcher");
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  set_signals(SIG_IGN);
  int wake[2];
  if (!wake_on_child(wake, 0)) _exit(1);

  std::vector<kept_case> kept;
  bool runner_gone = false, orphans = false;
  std::vector<int> fds;
  // Once the runner is gone and every keeper with it, what is left are
  // orphans, ended here until none is left.
  while (!runner_gone || !kept.empty() || reap_children()) {
    pollfd p[2] = {{runner_gone ? -1 : socket, POLLIN, 0}, {wake[0], POLLIN, 0}};
    poll(p, 2, orphans ? 1 : runner_gone ? 100 : -1);
    drain(wake[0]);
    launcher_request q{};
    if (p[0].revents != 0 && !receive(socket, q, fds)) {
      runner_gone = true;
      for (const auto& k : kept)
        kill(k.keeper, SIGKILL);
    } else if (p[0].revents != 0 && q.kind == launcher_request::start) {
      start_keeper(q.id, fds, kept);
    } else if (p[0].revents != 0 && q.kind == launcher_request::kill) {
      for (const auto& k : kept)
        if (k.id == q.id) kill(k.keeper, SIGKILL);
    }
    reap_keepers(kept);
    std::vector<pid_t> spared;
    spared.reserve(kept.size());
    for (const auto& k : kept)
      spared.push_back(k.keeper);
    orphans = kill_children(spared) > 0;
  }
  _exit(0);
}

}  // namespace

int fork_launcher() {
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) return -1;
  const pid_t launcher = fork();
  if (launcher == 0) launch_keepers(ends[1]);
  const int fork_errno = errno;
  close(ends[1]);
  if (launcher < 0) {
    close(ends[0]);
    errno = fork_errno;
    return -1;
  }
  return ends[0];
}
