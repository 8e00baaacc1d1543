#include "case_report.h"

#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

group_record* record;

void print_line(const char* kind, const char* name, const char* text) {
  unsigned line = __atomic_add_fetch(&record->lines, 1, __ATOMIC_RELAXED);
  if (line > record->max_lines) return;
  __atomic_add_fetch(&record->shown, 1, __ATOMIC_RELAXED);
  printf("%s %s: %s\n", kind, name, text);
  if (fflush(stdout) != 0) record->write_errno = errno;
}

void advance() {
  __atomic_add_fetch(&record->progress, 1, __ATOMIC_RELAXED);
}

}  // namespace

bool report_output_open() {
  if (fcntl(STDOUT_FILENO, F_GETFL) != -1) return true;
  fprintf(stderr, "jumpgate-check: standard output is closed, so the report cannot be written\n");
  return false;
}

bool report_written() {
  int error = 0;
  if (fflush(stdout) != 0 || ferror(stdout)) error = errno ? errno : EIO;
  if (!error) error = record->write_errno;
  if (!error) return true;
  fprintf(stderr, "jumpgate-check: the report could not be written to standard output: %s\n",
          strerror(error));
  return false;
}

void report_init(unsigned max_lines) {
  void* p = mmap(nullptr, sizeof(group_record), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS,
                 -1, 0);
  if (p == MAP_FAILED) {
    perror("jumpgate-check: shared case record");
    exit(2);
  }
  record = static_cast<group_record*>(p);
  record->max_lines = max_lines;
}

group_record& report_record() {
  return *record;
}

void report_reset() {
  unsigned max_lines = record->max_lines;
  int write_errno = record->write_errno;
  memset(record, 0, sizeof *record);
  record->max_lines = max_lines;
  record->write_errno = write_errno;
}

void set_stage(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  vsnprintf(record->stage, sizeof record->stage, format, ap);
  va_end(ap);
  advance();
}

void plan_cases(unsigned count) {
  record->planned += count;
}

void case_passed() {
  __atomic_add_fetch(&record->passed, 1, __ATOMIC_RELAXED);
  advance();
}

void case_failed(const char* name, const char* detail_format, ...) {
  __atomic_add_fetch(&record->failed, 1, __ATOMIC_RELAXED);
  advance();
  char detail[1200];
  va_list ap;
  va_start(ap, detail_format);
  vsnprintf(detail, sizeof detail, detail_format, ap);
  va_end(ap);
  print_line("FAIL", name, detail);
}

void cases_not_run(unsigned count, const char* what, const char* reason_format, ...) {
  __atomic_add_fetch(&record->not_run, (int)count, __ATOMIC_RELAXED);
  advance();
  char reason[600];
  va_list ap;
  va_start(ap, reason_format);
  vsnprintf(reason, sizeof reason, reason_format, ap);
  va_end(ap);
  print_line("NOT RUN", what, reason);
}

void line_buffer::add(const char* format, ...) {
  if (used >= sizeof text - 1) return;
  va_list ap;
  va_start(ap, format);
  int n = vsnprintf(text + used, sizeof text - used, format, ap);
  va_end(ap);
  if (n > 0) used += (unsigned)n < sizeof text - used ? (unsigned)n : sizeof text - 1 - used;
}
