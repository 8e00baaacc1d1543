/*
 * Checks output paths ahead of the work and later writes each output whole. outputs_usable
 * compares the paths with the inputs and with each other, then asks can_write_output about each.
 * write_output resolves symlinks, writes a partial file in the target's folder and renames it over
 * the target. While it does so a partial_guard routes stop signals to a handler that removes the
 * partial file. Failures travel through errno until reason() or fail() puts them into words, so
 * nothing may change errno in between.
 */
#include "output_file.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <utility>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The file a path names through its symlinks, the last one dangling or not.
std::string link_target(std::string path) {
  // The limit ends the walk when links form a loop.
  for (int hops = 0; hops < 40; ++hops) {
    char target[PATH_MAX];
    const ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
    // readlink fails on what is no link and on what does not exist, so a dangling link yields the
    // name it points to.
    if (n <= 0) return path;
    std::string next(target, static_cast<size_t>(n));
    const size_t slash = path.rfind('/');
    // A relative target counts from the link's own folder: /a/b pointing to c gives /a/c.
    if (next[0] != '/' && slash != std::string::npos) next.insert(0, path, 0, slash + 1);
    path = next;
  }
  return path;
}

// "x" gives ".", "/x" gives "/", and "/a/x" gives "/a".
std::string folder_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The partial file being written, for a stop signal to remove.
char partial_being_written[PATH_MAX + 32];
// The handler reads only this flag and a fixed buffer, as a std::string is not fit for use in a
// signal handler.
volatile sig_atomic_t writing_partial = 0;

// Only calls allowed in a signal handler are used. With the default action back in place, raise()
// ends the process by the same signal, so its parent sees how it ended.
void remove_partial_and_stop(int sig) {
  if (writing_partial) unlink(partial_being_written);
  signal(sig, SIG_DFL);
  raise(sig);
}

constexpr int stop_signals[] = {SIGINT, SIGTERM, SIGHUP};

// Installs the removal for the time of one write; a file size limit makes
// the write fail (EFBIG) rather than end the process.
class partial_guard {
 public:
  explicit partial_guard(const std::string& partial) {
    // The name is complete before the flag is set, and both before the handlers go in, so the
    // handler does not meet half a name. There is one buffer and one flag for the process, so two
    // guards must not be alive together.
    std::strncpy(partial_being_written, partial.c_str(), sizeof partial_being_written - 1);
    writing_partial = 1;
    struct sigaction removal {};
    removal.sa_handler = remove_partial_and_stop;
    sigemptyset(&removal.sa_mask);
    for (size_t i = 0; i < std::size(stop_signals); ++i)
      sigaction(stop_signals[i], &removal, &before_[i]);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGXFSZ, &ignore, &size_limit_before_);
  }
  ~partial_guard() {
    // The old handlers come back before the flag is cleared, so until then a stop signal still
    // finds the name.
    for (size_t i = 0; i < std::size(stop_signals); ++i)
      sigaction(stop_signals[i], &before_[i], nullptr);
    sigaction(SIGXFSZ, &size_limit_before_, nullptr);
    writing_partial = 0;
  }
  partial_guard(const partial_guard&) = delete;
  partial_guard& operator=(const partial_guard&) = delete;

 private:
  struct sigaction before_[std::size(stop_signals)]{};
  struct sigaction size_limit_before_ {};
};

bool write_all(int fd, const std::string& text) {
  size_t done = 0;
  // write may take only part of the text, so the rest is offered again. An interrupted call is
  // repeated; a result of 0 counts as failure, which keeps the loop from running forever. Empty
  // text succeeds at once.
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Returns false so that a caller can set the error and leave in one statement.
bool reason(std::string& error) {
  error = std::strerror(errno);
  return false;
}

bool fail(const std::string& path, std::string& error) {
  error = "cannot write " + path + ": " + std::strerror(errno);
  return false;
}

}  // namespace

// stat follows symlinks, so a link and its target, or two hard links, are the same file. A path
// that does not exist equals nothing here, not even itself.
bool same_file(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

bool can_write_output(const std::string& path, std::string& error) {
  struct stat st;
  // ENOENT is no fault yet: it means a new file or a dangling link, and the folder then decides.
  if (stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) {
      errno = EISDIR;
      return reason(error);
    }
    if (access(path.c_str(), W_OK) != 0) return reason(error);
    // Something like a FIFO is written directly, so its folder does not matter.
    if (!S_ISREG(st.st_mode)) return true;
  } else if (errno != ENOENT) {
    return reason(error);
  }
  // The partial file is made in the target's folder and renamed there.
  const std::string folder = folder_of(link_target(path));
  if (stat(folder.c_str(), &st) != 0) return reason(error);
  if (!S_ISDIR(st.st_mode)) {
    errno = ENOTDIR;
    return reason(error);
  }
  // Making and renaming an entry takes both write and search permission on the folder.
  if (access(folder.c_str(), W_OK | X_OK) != 0) return reason(error);
  return true;
}

bool outputs_usable(const std::vector<named_output>& outputs,
                    const std::vector<named_input>& inputs, std::string& error) {
  // The paths are also compared as text because same_file is false for files not made yet: two
  // options naming the same new file would otherwise pass.
  for (const auto& out : outputs)
    for (const auto& in : inputs)
      if (!out.path.empty() && (out.path == in.path || same_file(out.path, in.path))) {
        error = out.option + " file " + out.path + " is " + in.what + " " + in.path;
        return false;
      }
  for (size_t a = 0; a < outputs.size(); ++a)
    for (size_t b = a + 1; b < outputs.size(); ++b)
      if (!outputs[a].path.empty() && !outputs[b].path.empty() &&
          (outputs[a].path == outputs[b].path || same_file(outputs[a].path, outputs[b].path))) {
        error =
            outputs[a].option + " and " + outputs[b].option + " name one file, " + outputs[a].path;
        return false;
      }
  for (const auto& out : outputs)
    if (!out.path.empty() && !can_write_output(out.path, error)) {
      // Taken out first, since assign() then overwrites error with the start of the full message.
      std::string reason = std::move(error);
      error.assign("cannot write ").append(out.option).append(" file ").append(out.path);
      error.append(": ").append(reason);
      return false;
    }
  return true;
}

bool write_output(const std::string& path, const std::string& text, std::string& error) {
  struct stat st;
  // A stream given by name (/dev/stdout) is written where it is, after
  // what it holds when it is a file.
  const bool stream = path.rfind("/dev/", 0) == 0 || path.rfind("/proc/", 0) == 0;
  if (stream || (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))) {
    // Neither O_CREAT nor O_TRUNC: the stream must exist, and what it holds stays.
    const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) return fail(path, error);
    const bool written = write_all(fd, text);
    // close may change errno, so the value from the failed write is kept for the message.
    const int write_errno = errno;
    if (close(fd) != 0 || !written) {
      if (!written) errno = write_errno;
      return fail(path, error);
    }
    return true;
  }
  const std::string target = link_target(path);
  const bool exists = stat(target.c_str(), &st) == 0;
  const std::string partial = target + ".partial-" + std::to_string(getpid());
  // Set up before the file is opened, so there is no moment when a stop signal could leave it
  // behind.
  partial_guard guard(partial);
  // O_EXCL refuses a file already there under this name; the process id in the name keeps two
  // processes apart.
  const int fd = open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return fail(path, error);
  // The file keeps the permissions it had.
  if (exists) fchmod(fd, st.st_mode & 07777);
  bool written = write_all(fd, text);
  int write_errno = errno;
  // close can be the first to report a failed write, so it has to succeed before the rename.
  if (close(fd) != 0 && written) {
    written = false;
    write_errno = errno;
  }
  if (written && rename(partial.c_str(), target.c_str()) == 0) return true;
  // Written but still here means the rename failed, so its errno is the one to report. It is put
  // back after unlink, which may set its own.
  if (written) write_errno = errno;
  unlink(partial.c_str());
  errno = write_errno;
  return fail(path, error);
}
