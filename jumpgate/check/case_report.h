// Case accounting. Each group runs in a child process and counts into one
// record in shared memory, which the checker reads when the child is gone
// (however it went). The child also leaves there what it is doing, so that
// a child that dies or hangs can be reported with the case it was in.
#pragma once
#include <stdint.h>

struct group_record {
  int passed, failed, not_run;
  unsigned planned;            // cases the group means to run
  unsigned lines, shown;       // FAIL/NOT RUN lines wanted and printed
  unsigned max_lines;          // printing stops here; the rest are counted
  volatile unsigned progress;  // advances with every case and step
  int finished;                // the group's body returned
  int write_errno;             // a line could not be written: why (kept across groups)
  char stage[232];             // the case or step under way
  // what stopped the child, as its own fatal-signal handler saw it
  int crash_signal;
  uint32_t crash_eip, crash_addr;
  uint32_t crash_file_offset;  // eip's offset in the file mapped there
  unsigned long crash_inode;   // and that file's inode
  char crash_mapping[160];     // that file, "" when eip was in no file
};

// False, with a message on standard error, when standard output is
// closed: the report would be lost.
bool report_output_open();
// True when every line of the report reached standard output; else false,
// with a message on standard error.
bool report_written();

// Maps the record; call once before the first group starts.
void report_init(unsigned max_lines);
group_record& report_record();
// Clears the counts for the next group.
void report_reset();

void set_stage(const char* format, ...) __attribute__((format(printf, 1, 2)));
void plan_cases(unsigned count);

void case_passed();
// "FAIL <case>: <detail>", while the group's line budget lasts.
void case_failed(const char* name, const char* detail_format, ...)
    __attribute__((format(printf, 2, 3)));
// COUNT cases that cannot run here: "NOT RUN <what>: <reason>".
void cases_not_run(unsigned count, const char* what, const char* reason_format, ...)
    __attribute__((format(printf, 3, 4)));

// Appends printf-style text to a fixed buffer, never overrunning it.
struct line_buffer {
  char text[1024];
  unsigned used = 0;
  void add(const char* format, ...) __attribute__((format(printf, 2, 3)));
  bool empty() const { return used == 0; }
};
