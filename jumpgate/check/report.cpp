#include "report.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>

namespace {
tally *shared_tally;
}

void report_init()
{
    void *p = mmap(nullptr, sizeof(tally), PROT_READ | PROT_WRITE,
                   MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) {
        perror("jumpgate-check: shared tally");
        exit(2);
    }
    shared_tally = static_cast<tally *>(p);
}

tally &report_tally()
{
    return *shared_tally;
}

void case_passed()
{
    __atomic_add_fetch(&shared_tally->passed, 1, __ATOMIC_RELAXED);
}

void case_failed(const char *name, const char *detail_format, ...)
{
    __atomic_add_fetch(&shared_tally->failed, 1, __ATOMIC_RELAXED);
    char detail[1200];
    va_list ap;
    va_start(ap, detail_format);
    vsnprintf(detail, sizeof detail, detail_format, ap);
    va_end(ap);
    printf("FAIL %s: %s\n", name, detail);
    fflush(stdout);
}

void group_not_run(const char *group, const char *reason_format, ...)
{
    char reason[600];
    va_list ap;
    va_start(ap, reason_format);
    vsnprintf(reason, sizeof reason, reason_format, ap);
    va_end(ap);
    printf("NOT RUN %s: %s\n", group, reason);
    fflush(stdout);
}

void line_buffer::add(const char *format, ...)
{
    if (used >= sizeof text - 1)
        return;
    va_list ap;
    va_start(ap, format);
    int n = vsnprintf(text + used, sizeof text - used, format, ap);
    va_end(ap);
    if (n > 0)
        used += (unsigned)n < sizeof text - used ? (unsigned)n : sizeof text - 1 - used;
}
