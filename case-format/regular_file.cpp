/*
 * Checks by path that the input is a regular file, opens it, checks the descriptor again, then
 * gathers its bytes until end of file. The two helpers fill in the error and return false, so a
 * failure is one return.
 */
#include "regular_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool refuse(const std::string& path, const char* what, const struct stat& st, std::string& error) {
  error = path + (S_ISDIR(st.st_mode) ? std::string(": a folder, not ") + what
                                      : std::string(": not a regular file"));
  return false;
}

bool unreadable(const std::string& path, int number, std::string& error) {
  error = path + ": cannot be read (" + std::strerror(number) + ")";
  return false;
}

}  // namespace

bool read_regular_file(const std::string& path, const char* what, std::string& bytes,
                       std::string& error) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return unreadable(path, errno, error);
  if (!S_ISREG(st.st_mode)) return refuse(path, what, st, error);
  // Not waiting for a writer, should a FIFO have taken its place since.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return unreadable(path, errno, error);
  // The path may lead to another file by now, so the check is repeated on the descriptor that is
  // read.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return refuse(path, what, st, error);
  }
  bytes.clear();
  char buffer[65536];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) != 0) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // close() may change errno, so the reason is kept first. By now bytes may hold part of the
      // file.
      const int number = errno;
      close(fd);
      return unreadable(path, number, error);
    }
    bytes.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return true;
}
