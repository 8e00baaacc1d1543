// jumpgate-check: conformance checker for any build of libjumpgate.so.
//
//   jumpgate-check [--seed N] [--cases N] PATH_TO_LIBJUMPGATE_SO
//
// Prints one line per failing case, a line per group that cannot run here,
// and closes with "N passed, M failed". Exit status 0 when nothing failed,
// 1 when something did, 2 on a bad command line.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "differential.h"
#include "fill.h"
#include "harness.h"
#include "image.h"
#include "invalid.h"
#include "location.h"
#include "report.h"
#include "rows.h"

namespace {

const uint64_t default_seed = 20260101;
const unsigned default_cases = 100000;

int usage()
{
    fprintf(stderr, "usage: jumpgate-check [--seed N] [--cases N] PATH_TO_LIBJUMPGATE_SO\n");
    return 2;
}

bool parse_number(const char *text, unsigned long long &value)
{
    char *end = nullptr;
    errno = 0;
    value = strtoull(text, &end, 0);
    return errno == 0 && end != text && *end == 0;
}

struct options {
    const char *library = nullptr;
    uint64_t seed = default_seed;
    unsigned cases = default_cases;
};

bool parse(int argc, char **argv, options &o)
{
    for (int i = 1; i < argc; ++i) {
        unsigned long long v;
        if ((!strcmp(argv[i], "--seed") || !strcmp(argv[i], "--cases")) && i + 1 < argc) {
            if (!parse_number(argv[i + 1], v))
                return false;
            if (argv[i][2] == 's') o.seed = v; else o.cases = (unsigned)v;
            ++i;
        } else if (argv[i][0] == '-' || o.library) {
            return false;
        } else {
            o.library = argv[i];
        }
    }
    return o.library != nullptr;
}

// Every byte of the table and the arena is back to zero after a group: the
// stubs wrote nothing there, not even outside the entries a case used.
void check_untouched(const environment &env, const char *group)
{
    const uint32_t *table = reinterpret_cast<const uint32_t *>((uintptr_t)JUMPGATE_TABLE_ADDR);
    char name[96];
    snprintf(name, sizeof name, "%s/memory: table and blocks untouched", group);
    for (uint32_t i = 0; i < JUMPGATE_TABLE_SIZE / 4; ++i)
        if (table[i]) {
            case_failed(name, "table word at %08x is %08x", JUMPGATE_TABLE_ADDR + 4 * i, table[i]);
            return;
        }
    for (uint32_t i = 0; i < env.arena_size; ++i)
        if (env.arena[i]) {
            case_failed(name, "block memory at %p is %02x", (void *)(env.arena + i), env.arena[i]);
            return;
        }
    case_passed();
}

// Runs one group in a child process, so that a library that crashes or
// ends the process fails the group instead of stopping the checker.
void run_group(environment &env, const char *group, void (*body)(environment &, const options &),
               const options &o)
{
    fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        body(env, o);
        check_untouched(env, group);
        fflush(stdout);
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return;
    if (WIFSIGNALED(status))
        case_failed(group, "the group's process was killed by signal %d (%s)", WTERMSIG(status),
                    strsignal(WTERMSIG(status)));
    else
        case_failed(group, "the group's process ended with status %d", WEXITSTATUS(status));
}

void outcome_group(environment &env, const options &) { run_outcome_rows(env); }
void edge_group(environment &env, const options &) { run_edge_cases(env); }
void invalid_group(environment &env, const options &) { run_invalid_path(env); }
void random_group(environment &env, const options &o) { run_differential(env, o.seed, o.cases); }
void fill_group(environment &env, const options &) { run_fill_steps(env); }

void check_main(const environment &env)
{
    int (*fn)(void) = reinterpret_cast<int (*)(void)>((uintptr_t)env.lib.main_fn);
    int result = fn();
    if (result == 0)
        case_passed();
    else
        case_failed("exports/main returns 0", "returned %d", result);
}

} // namespace

int main(int argc, char **argv)
{
    options o;
    if (!parse(argc, argv, o))
        return usage();
    report_init();
    checked_library().load(o.library);
    check_image(o.library);

    static environment env;
    char why[256] = "";
    if (!environment_init(env, o.library, why)) {
        case_failed("load", "%s", why);
    } else {
        check_main(env);
        run_group(env, "outcome", outcome_group, o);
        run_group(env, "edge", edge_group, o);
        run_group(env, "invalid", invalid_group, o);
        run_group(env, "fill", fill_group, o);
        run_group(env, "random", random_group, o);
    }
    const tally &t = report_tally();
    printf("%d passed, %d failed\n", t.passed, t.failed);
    return t.failed ? 1 : 0;
}
