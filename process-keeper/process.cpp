#include "process.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "keeper.h"
#include "signal_names.h"

// Each command runs under a keeper (keeper.h) that the launcher forks on
// request. The runner's side sends the request with the case's pipes,
// writes the command, feeds standard input, collects both streams and the
// keeper's report, and asks the keeper to end the case (one byte on its
// control pipe) at the time limit, at the output cap or when the runner
// stops. The runner itself forks nothing once it has a thread.

namespace {

std::mutex registry_lock;
int launcher_socket = -1;  // the runner's end, once the launcher runs
std::string launcher_error;
uint64_t last_id = 0;
std::map<uint64_t, int> control_of_running;  // case -> its control pipe
bool ending = false;

// How long a keeper has to end its case once asked, before the launcher
// kills it; and how long a stream may stay open once the keeper has
// reported (only a descendant that escaped the keeper can hold it).
constexpr double seconds_to_end = 10;
constexpr double seconds_to_close = 2;

double now_seconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void close_fd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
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
  void close_both() {
    close_fd(read_end);
    close_fd(write_end);
  }
};

// Why `path` cannot be run, or 0 when it can.
int unrunnable(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return errno;
  if (S_ISDIR(st.st_mode)) return EISDIR;
  if (!S_ISREG(st.st_mode) || access(path.c_str(), X_OK) != 0) return EACCES;
  return 0;
}

// Under registry_lock.
bool launcher_running() {
  if (launcher_socket < 0 && launcher_error.empty()) {
    launcher_socket = fork_launcher();
    if (launcher_socket < 0)
      launcher_error = std::string("cannot start the process launcher: ") + std::strerror(errno);
  }
  return launcher_socket >= 0;
}

bool send_request(launcher_request q, const int* fds, size_t count) {
  iovec iov{&q, sizeof q};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * keeper_descriptor_count)];
  msghdr m{};
  m.msg_iov = &iov;
  m.msg_iovlen = 1;
  if (count > 0) {
    m.msg_control = control;
    m.msg_controllen = CMSG_SPACE(sizeof(int) * count);
    cmsghdr* c = CMSG_FIRSTHDR(&m);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int) * count);
    std::memcpy(CMSG_DATA(c), fds, sizeof(int) * count);
  }
  ssize_t n;
  while ((n = sendmsg(launcher_socket, &m, MSG_NOSIGNAL)) < 0 && errno == EINTR) {
  }
  return n == sizeof q;
}

void put_word(std::string& bytes, const std::string& word) {
  bytes += word;
  bytes += '\0';
}

// The command as the keeper reads it (keeper.h).
std::string command_message(const std::string& path, const std::vector<std::string>& argv,
                            const std::vector<std::string>& envp, const std::string& working_dir) {
  const uint32_t counts[2] = {static_cast<uint32_t>(argv.size()),
                              static_cast<uint32_t>(envp.size())};
  std::string bytes(reinterpret_cast<const char*>(counts), sizeof counts);
  put_word(bytes, path);
  for (const auto& word : argv)
    put_word(bytes, word);
  for (const auto& word : envp)
    put_word(bytes, word);
  put_word(bytes, working_dir);
  return bytes;
}

bool write_all(int fd, const std::string& bytes) {
  for (size_t at = 0; at < bytes.size();) {
    ssize_t n = write(fd, bytes.data() + at, bytes.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    at += static_cast<size_t>(n);
  }
  return true;
}

// One command under its keeper, from the request to the report.
class kept_command {
 public:
  kept_command(const std::string& stdin_bytes, size_t output_cap, process_result& result)
      : input_(stdin_bytes), cap_(output_cap), result_(result) {}
  ~kept_command() {
    for (pipe_pair* p : {&in_, &out_, &err_, &report_, &control_, &command_})
      p->close_both();
  }

  // Opens the pipes and has the launcher start a keeper with them; false
  // (with the result saying why) when it did not.
  bool start() {
    for (pipe_pair* p : {&in_, &out_, &err_, &report_, &control_, &command_})
      if (!p->open()) {
        result_.start_error = std::string("pipe: ") + std::strerror(errno);
        return false;
      }
    fcntl(control_.write_end, F_SETFL, O_NONBLOCK);
    const int fds[keeper_descriptor_count] = {in_.read_end,      out_.write_end,
                                              err_.write_end,    report_.write_end,
                                              control_.read_end, command_.read_end};
    {
      std::lock_guard<std::mutex> hold(registry_lock);
      if (ending) {
        result_.interrupted = true;
        result_.start_error = "not started: the runner is stopping";
        return false;
      }
      if (!launcher_running()) {
        result_.start_error = launcher_error;
        return false;
      }
      id_ = ++last_id;
      if (!send_request({launcher_request::start, id_}, fds, keeper_descriptor_count)) {
        result_.start_error = std::string("the process launcher is gone: ") + std::strerror(errno);
        return false;
      }
      control_of_running[id_] = control_.write_end;
    }
    for (int* fd : {&in_.read_end, &out_.write_end, &err_.write_end, &report_.write_end,
                    &control_.read_end, &command_.read_end})
      close_fd(*fd);
    return true;
  }

  // Writes the command to the keeper; false when the keeper is gone.
  bool send_command(const std::string& path, const std::vector<std::string>& argv,
                    const std::vector<std::string>& env, const std::string& working_dir) {
    bool sent = write_all(command_.write_end,
                          command_message(path, argv, child_environment(env), working_dir));
    close_fd(command_.write_end);
    return sent;
  }

  // Feeds standard input and collects the streams and the report until the
  // keeper has reported and the streams are closed, asking the keeper to
  // end the case at the time limit or the output cap.
  void exchange(double timeout_seconds) {
    if (input_.empty())
      close_fd(in_.write_end);
    else
      fcntl(in_.write_end, F_SETFL, O_NONBLOCK);
    const double deadline = now_seconds() + timeout_seconds;
    while (out_.read_end >= 0 || err_.read_end >= 0 || report_.read_end >= 0) {
      const double now = now_seconds();
      if (now >= deadline && asked_to_end_ == 0) {
        result_.timed_out = true;
        ask_to_end();
      }
      if (asked_to_end_ != 0 && now > asked_to_end_ + seconds_to_end && !kill_requested_) {
        std::lock_guard<std::mutex> hold(registry_lock);
        send_request({launcher_request::kill, id_}, nullptr, 0);
        kill_requested_ = true;
      }
      // Bounded however the keeper fares: what still holds a stream then
      // escaped it (on a system without a child subreaper).
      if (reported_at_ != 0 && now > reported_at_ + seconds_to_close) break;
      if (asked_to_end_ != 0 && now > asked_to_end_ + 2 * seconds_to_end) break;
      double until = reported_at_ != 0 ? reported_at_ + seconds_to_close
                     : asked_to_end_ != 0
                         ? asked_to_end_ + seconds_to_end * (kill_requested_ ? 2 : 1)
                         : deadline;
      if (!poll_once(std::max(1, static_cast<int>((until - now) * 1000) + 1))) break;
    }
  }

  // Unregisters the case; true when the runner was stopping by then.
  bool finish() const {
    std::lock_guard<std::mutex> hold(registry_lock);
    control_of_running.erase(id_);
    return ending;
  }

  bool has_report() const { return report_bytes_ == sizeof received_; }
  const keeper_report& report() const { return received_; }

 private:
  void ask_to_end() {
    if (asked_to_end_ != 0) return;
    (void)!write(control_.write_end, "", 1);
    asked_to_end_ = now_seconds();
  }

  bool poll_once(int timeout_ms) {
    pollfd fds[4];
    int count = 0;
    for (int fd : {out_.read_end, err_.read_end, report_.read_end})
      if (fd >= 0) fds[count++] = {fd, POLLIN, 0};
    if (in_.write_end >= 0) fds[count++] = {in_.write_end, POLLOUT, 0};
    int ready = poll(fds, count, timeout_ms);
    if (ready < 0) return errno == EINTR;
    for (int i = 0; i < count; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == in_.write_end)
        write_input();
      else if (fds[i].fd == report_.read_end)
        read_report();
      else
        read_output(fds[i].fd == out_.read_end);
    }
    return true;
  }

  void write_input() {
    ssize_t n = write(in_.write_end, input_.data() + written_, input_.size() - written_);
    if (n > 0) written_ += static_cast<size_t>(n);
    if ((n < 0 && errno != EAGAIN) || written_ == input_.size()) close_fd(in_.write_end);
  }

  void read_report() {
    ssize_t n = read(report_.read_end, reinterpret_cast<char*>(&received_) + report_bytes_,
                     sizeof received_ - report_bytes_);
    if (n > 0) report_bytes_ += static_cast<size_t>(n);
    if (n <= 0 || has_report()) {
      close_fd(report_.read_end);
      reported_at_ = now_seconds();
    }
  }

  void read_output(bool is_out) {
    int& fd = is_out ? out_.read_end : err_.read_end;
    char buffer[65536];
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) {
      if (n == 0 || errno != EINTR) close_fd(fd);
      return;
    }
    std::string& kept = is_out ? result_.stdout_bytes : result_.stderr_bytes;
    size_t room = cap_ - kept.size();
    kept.append(buffer, std::min(room, static_cast<size_t>(n)));
    if (static_cast<size_t>(n) > room) {
      (is_out ? result_.stdout_over_cap : result_.stderr_over_cap) = true;
      ask_to_end();
    }
  }

  const std::string& input_;
  const size_t cap_;
  process_result& result_;
  pipe_pair in_, out_, err_, report_, control_, command_;
  uint64_t id_ = 0;
  size_t written_ = 0;
  keeper_report received_{};
  size_t report_bytes_ = 0;
  double asked_to_end_ = 0;  // when the keeper was asked to end the case
  bool kill_requested_ = false;
  double reported_at_ = 0;  // when the report pipe closed
};

// The result of a command whose keeper has reported.
void take_report(const keeper_report& r, bool stopping, const std::string& name,
                 process_result& result) {
  if (r.keeper_signal != 0) {
    result.start_error =
        "the process that keeps the case was killed by " + signal_name(r.keeper_signal);
    return;
  }
  if (r.exec_errno != 0) {
    result.start_error = name + ": " + std::strerror(r.exec_errno);
    return;
  }
  result.started = true;
  result.wait_status = r.wait_status;
  // Only the runner can ask a keeper to end its case; when it was stopping,
  // that was the reason, unless the case had been ended for its own doing.
  result.interrupted = stopping && r.ended_on_request && !result.timed_out &&
                       !result.stdout_over_cap && !result.stderr_over_cap;
  result.wall_seconds = static_cast<double>(r.wall_nsec) * 1e-9;
  result.cpu_seconds = static_cast<double>(r.user_usec + r.system_usec) * 1e-6;
  result.max_rss_kib = r.max_rss_kib;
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
    std::string candidate = dir;
    candidate.append("/").append(name);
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

bool start_process_launcher(std::string& error) {
  std::lock_guard<std::mutex> hold(registry_lock);
  if (launcher_running()) return true;
  error = launcher_error;
  return false;
}

void end_every_process() {
  std::lock_guard<std::mutex> hold(registry_lock);
  ending = true;
  for (const auto& [id, control] : control_of_running)
    (void)!write(control, "", 1);
}

process_result run_process(const std::vector<std::string>& argv, const std::string& stdin_bytes,
                           double timeout_seconds, const std::vector<std::string>& env,
                           size_t output_cap, const std::string& working_dir) {
  // A child that stops reading its input must not end the runner.
  std::signal(SIGPIPE, SIG_IGN);
  process_result result;
  const std::string path = find_executable(argv.at(0));
  if (path.empty()) {
    const bool bare = argv[0].find('/') == std::string::npos;
    result.start_error = argv[0] + ": " + std::strerror(bare ? ENOENT : unrunnable(argv[0]));
    if (bare) result.start_error += " (not found in PATH)";
    return result;
  }
  kept_command command(stdin_bytes, output_cap, result);
  if (!command.start()) return result;
  command.send_command(path, argv, env, working_dir);
  command.exchange(timeout_seconds);
  const bool stopping = command.finish();
  if (command.has_report())
    take_report(command.report(), stopping, argv[0], result);
  else
    result.start_error = "the process that keeps the case ended without a report";
  return result;
}
