#include "library_file.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

char shown[PATH_MAX];
char open_path[64];
char refusal[PATH_MAX + 128];
struct stat opened;

const char* file_kind(mode_t mode) {
  switch (mode & S_IFMT) {
    case S_IFIFO:
      return "a FIFO";
    case S_IFDIR:
      return "a directory";
    case S_IFCHR:
      return "a character device";
    case S_IFBLK:
      return "a block device";
    case S_IFSOCK:
      return "a socket";
    default:
      return "of another kind";
  }
}

}  // namespace

bool library_open(const char* given) {
  // absolute, so that no search path or library of the same name loaded
  // earlier can stand in for the file named
  if (!realpath(given, shown))
    snprintf(shown, sizeof shown, "%s%s", strchr(given, '/') ? "" : "./", given);
  // O_NONBLOCK: opening a FIFO must not wait for a writer
  int fd = open(shown, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    snprintf(refusal, sizeof refusal, "cannot open %s: %s", shown, strerror(errno));
    return false;
  }
  if (fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
    snprintf(refusal, sizeof refusal, "%s is not a regular file (%s)", shown,
             file_kind(opened.st_mode));
    close(fd);
    return false;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  snprintf(open_path, sizeof open_path, "/proc/self/fd/%d", fd);
  return true;
}

const char* library_shown_path() {
  return shown;
}

const char* library_open_path() {
  return open_path[0] ? open_path : shown;
}

const char* library_refusal() {
  return refusal;
}

dev_t library_device() {
  return opened.st_dev;
}

ino_t library_inode() {
  return opened.st_ino;
}

const char* descriptor_shortage() {
  static char reason[96];
  int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    close(fd);
    return nullptr;
  }
  const int error = errno;
  rlimit limit;
  if (error == EMFILE && getrlimit(RLIMIT_NOFILE, &limit) == 0)
    snprintf(reason, sizeof reason,
             "no file descriptor is free (the limit on open files, ulimit -n, is %llu)",
             (unsigned long long)limit.rlim_cur);
  else if (error == ENFILE)
    snprintf(reason, sizeof reason, "no file descriptor is free (%s)", strerror(error));
  else
    return nullptr;
  return reason;
}
