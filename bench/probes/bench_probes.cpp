// bench-probes [--runs N] [--json FILE] [--bin-dir DIR | LOOP10M LOOP20M]
//
// Times whole runs of getuidloop10m and getuidloop20m, interleaved (the
// order alternates from run to run), and takes the per-call cost of getuid
// as the difference of the two run times divided by the 10,000,000 calls
// that the larger build makes in addition. Start-up and exit cost the same
// in both builds and cancel out.
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

extern char **environ;

namespace {

constexpr double extra_calls = 10000000.0;  // getuidloop20m minus getuidloop10m

struct options {
    int runs = 3;
    std::string json_path;
    std::string loop10m;
    std::string loop20m;
};

struct spread {
    double median;
    double min;
    double max;
};

struct row {
    const char *name;
    const char *unit;
    spread figures;
};

[[noreturn]] void usage(const char *problem)
{
    fprintf(stderr,
            "bench-probes: %s\n"
            "usage: bench-probes [--runs N] [--json FILE] [--bin-dir DIR | LOOP10M LOOP20M]\n",
            problem);
    exit(2);
}

options parse_options(int argc, char **argv)
{
    options chosen;
    std::string bin_dir = DEFAULT_BIN_DIR;
    std::vector<std::string> paths;
    for (int i = 1; i < argc; ++i) {
        std::string word = argv[i];
        bool has_value = i + 1 < argc;
        if (word == "--runs" && has_value) {
            char *end;
            long runs = strtol(argv[++i], &end, 10);
            if (*end != '\0' || runs < 1 || runs > 1000)
                usage("--runs takes a number from 1 to 1000");
            chosen.runs = static_cast<int>(runs);
        } else if (word == "--json" && has_value) {
            chosen.json_path = argv[++i];
        } else if (word == "--bin-dir" && has_value) {
            bin_dir = argv[++i];
        } else if (word.starts_with("--")) {
            usage(("unknown or incomplete option " + word).c_str());
        } else {
            paths.push_back(word);
        }
    }
    if (paths.size() == 2) {
        chosen.loop10m = paths[0];
        chosen.loop20m = paths[1];
    } else if (paths.empty()) {
        chosen.loop10m = bin_dir + "/getuidloop10m";
        chosen.loop20m = bin_dir + "/getuidloop20m";
    } else {
        usage("give both probe paths or none");
    }
    for (const std::string *path : {&chosen.loop10m, &chosen.loop20m})
        if (access(path->c_str(), X_OK) != 0)
            usage((*path + " is not an executable file").c_str());
    return chosen;
}

double now_seconds()
{
    timespec at;
    clock_gettime(CLOCK_MONOTONIC, &at);
    return at.tv_sec + at.tv_nsec * 1e-9;
}

// Wall time of one whole run, with all three standard streams on /dev/null.
double timed_run(const std::string &path)
{
    posix_spawn_file_actions_t streams;
    posix_spawn_file_actions_init(&streams);
    for (int fd = 0; fd <= 2; ++fd)
        posix_spawn_file_actions_addopen(&streams, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    char *argv[] = {const_cast<char *>(path.c_str()), nullptr};
    double start = now_seconds();
    pid_t child;
    int spawn_error = posix_spawn(&child, path.c_str(), &streams, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&streams);
    if (spawn_error != 0) {
        fprintf(stderr, "bench-probes: cannot start %s: %s\n", path.c_str(), strerror(spawn_error));
        exit(1);
    }
    int status;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fprintf(stderr, "bench-probes: %s did not end with status 0\n", path.c_str());
        exit(1);
    }
    return now_seconds() - start;
}

spread spread_of(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    return {median, values.front(), values.back()};
}

void print_table(const options &chosen, long cores, const std::vector<row> &rows)
{
    printf("getuid probes: %d interleaved runs, %ld cores\n", chosen.runs, cores);
    printf("%-32s %-8s %12s %12s %12s\n", "figure", "unit", "median", "min", "max");
    for (const row &r : rows)
        printf("%-32s %-8s %12.3f %12.3f %12.3f\n", r.name, r.unit,
               r.figures.median, r.figures.min, r.figures.max);
}

bool write_json(const options &chosen, long cores, const std::vector<row> &rows)
{
    FILE *out = fopen(chosen.json_path.c_str(), "w");
    if (!out)
        return false;
    fprintf(out, "{\n  \"benchmark\": \"probes\",\n  \"cores\": %ld,\n  \"runs\": %d,\n  \"rows\": [\n",
            cores, chosen.runs);
    for (size_t i = 0; i < rows.size(); ++i)
        fprintf(out, "    {\"name\": \"%s\", \"unit\": \"%s\", \"median\": %.3f, \"min\": %.3f, \"max\": %.3f}%s\n",
                rows[i].name, rows[i].unit, rows[i].figures.median, rows[i].figures.min,
                rows[i].figures.max, i + 1 < rows.size() ? "," : "");
    fprintf(out, "  ]\n}\n");
    return fclose(out) == 0;
}

}  // namespace

int main(int argc, char **argv)
{
    options chosen = parse_options(argc, argv);
    std::vector<double> ms10m, ms20m, ns_per_call;
    for (int run = 0; run < chosen.runs; ++run) {
        double t10m, t20m;
        if (run % 2 == 0) {
            t10m = timed_run(chosen.loop10m);
            t20m = timed_run(chosen.loop20m);
        } else {
            t20m = timed_run(chosen.loop20m);
            t10m = timed_run(chosen.loop10m);
        }
        ms10m.push_back(t10m * 1e3);
        ms20m.push_back(t20m * 1e3);
        ns_per_call.push_back((t20m - t10m) * 1e9 / extra_calls);
    }
    long cores = sysconf(_SC_NPROCESSORS_ONLN);
    std::vector<row> rows = {
        {"getuid call, (20m - 10m) / 10M", "ns/call", spread_of(ns_per_call)},
        {"getuidloop10m, whole run", "ms", spread_of(ms10m)},
        {"getuidloop20m, whole run", "ms", spread_of(ms20m)},
    };
    print_table(chosen, cores, rows);
    if (!chosen.json_path.empty() && !write_json(chosen, cores, rows)) {
        fprintf(stderr, "bench-probes: cannot write %s\n", chosen.json_path.c_str());
        return 1;
    }
    return 0;
}
