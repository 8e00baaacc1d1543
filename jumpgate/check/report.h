// Case accounting shared by all groups. Groups that run in a child process
// count into the same tally, which lives in shared memory.
#pragma once

struct tally {
    int passed;
    int failed;
};

// Maps the shared tally; call once before any group runs.
void report_init();
tally &report_tally();

void case_passed();
// One line on standard output for a failing case: "FAIL <case>: <detail>".
void case_failed(const char *name, const char *detail_format, ...)
    __attribute__((format(printf, 2, 3)));
// A group that cannot run here: "NOT RUN <group>: <reason>"; counts nothing.
void group_not_run(const char *group, const char *reason_format, ...)
    __attribute__((format(printf, 2, 3)));

// Appends printf-style text to a fixed buffer, never overrunning it.
struct line_buffer {
    char text[1024];
    unsigned used = 0;
    void add(const char *format, ...) __attribute__((format(printf, 2, 3)));
    bool empty() const { return used == 0; }
};
