/* capability-ptrace: traces a child as the checker does (PTRACE_TRACEME,
 * a stop, a register read, continue to its exit). Prints "ptrace" when all
 * of that worked, else the step that failed and why on standard error.
 * Only PTRACE_TRACEME refused as not implemented (ENOSYS) or not permitted
 * (EPERM) shows that the tool has no ptrace: it then exits with status 77;
 * any other failure is status 1, a fault of the tool. */
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/ptrace.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

static int fail(const char* step) {
  fprintf(stderr, "%s: %s\n", step, strerror(errno));
  return 1;
}

int main(void) {
  pid_t child = fork();
  if (child < 0) return fail("fork");
  if (child == 0) {
    if (ptrace(PTRACE_TRACEME, 0, NULL, NULL) != 0) _exit(100 + errno % 100);
    raise(SIGSTOP);
    _exit(7);
  }
  int status;
  if (waitpid(child, &status, 0) != child) return fail("waitpid");
  if (WIFEXITED(status)) {
    errno = WEXITSTATUS(status) - 100;
    fail("PTRACE_TRACEME");
    return errno == ENOSYS || errno == EPERM ? 77 : 1;
  }
  if (!WIFSTOPPED(status) || WSTOPSIG(status) != SIGSTOP) {
    fprintf(stderr, "the traced child did not stop (wait status 0x%x)\n", status);
    return 1;
  }
  struct user_regs_struct regs;
  if (ptrace(PTRACE_GETREGS, child, NULL, &regs) != 0) {
    int e = errno;
    kill(child, SIGKILL);
    errno = e;
    return fail("PTRACE_GETREGS");
  }
  if (ptrace(PTRACE_CONT, child, NULL, NULL) != 0) return fail("PTRACE_CONT");
  if (waitpid(child, &status, 0) != child) return fail("waitpid");
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 7) {
    fprintf(stderr, "the traced child did not run on to its exit (wait status 0x%x)\n", status);
    return 1;
  }
  puts("ptrace");
  return 0;
}
