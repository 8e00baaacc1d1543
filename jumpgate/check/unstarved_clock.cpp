/*
 * Turns two successive samples of processor time and thread state, read from /proc, into counted
 * seconds. Either start call selects a process or a thread and takes the baseline; each elapsed()
 * samples again, adds the counted part of the interval to a running total and keeps the new sample
 * as the next baseline. Because elapsed() moves that shared state, a start call has to come first.
 */
#include "unstarved_clock.h"

#include <dirent.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

namespace {

double wall_now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

// Adds thread TASK (a /proc/.../task/TID folder) to the sum; false when it
// cannot be read.
template <typename Sample>
bool add_thread(const char* task, Sample& s) {
  char file[320];
  snprintf(file, sizeof file, "%s/schedstat", task);
  FILE* f = fopen(file, "re");
  if (!f) return false;
  unsigned long long run_ns = 0;
  int n = fscanf(f, "%llu", &run_ns);
  fclose(f);
  snprintf(file, sizeof file, "%s/stat", task);
  f = fopen(file, "re");
  if (!f) return false;
  char text[512];
  size_t length = fread(text, 1, sizeof text - 1, f);
  fclose(f);
  text[length] = 0;
  // the state follows the command name, which may hold blanks and parentheses
  const char* close = strrchr(text, ')');
  // Searching for the last parenthesis copes with a command named "a) R". The blank test also
  // guarantees that close[2] is at worst the terminating zero.
  if (n != 1 || !close || close[1] != ' ') return false;
  s.run += static_cast<double>(run_ns) / 1e9;
  s.runnable = s.runnable || close[2] == 'R';
  return true;
}

template <typename Sample>
void add_process(pid_t pid, bool children, Sample& s) {
  char folder[64];
  snprintf(folder, sizeof folder, "/proc/%d/task", (int)pid);
  DIR* dir = opendir(folder);
  if (!dir) return;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    char task[320];
    snprintf(task, sizeof task, "%s/%s", folder, e->d_name);
    // add_thread stands on the left so that it still runs, and adds its time, after an earlier
    // thread was unreadable.
    s.known = add_thread(task, s) && s.known;
    if (!children) continue;
    char file[340];
    snprintf(file, sizeof file, "%s/children", task);
    FILE* f = fopen(file, "re");
    int child = 0;
    while (f && fscanf(f, "%d", &child) == 1)
      add_process(child, false, s);
    if (f) fclose(f);
  }
  closedir(dir);
}

}  // namespace

void unstarved_clock::start_process(pid_t pid) {
  pid_ = pid;
  tid_ = 0;
  start();
}

void unstarved_clock::start_thread(pid_t tid) {
  pid_ = 0;
  tid_ = tid;
  start();
}

void unstarved_clock::start() {
  elapsed_ = 0;
  last_wall_ = wall_now();
  last_run_ = read().run;
}

unstarved_clock::sample unstarved_clock::read() const {
  sample s;
  s.known = true;
  if (pid_) {
    add_process(pid_, true, s);
  } else {
    char task[64];
    snprintf(task, sizeof task, "/proc/self/task/%d", (int)tid_);
    s.known = add_thread(task, s);
  }
  return s;
}

double unstarved_clock::elapsed() {
  double wall = wall_now();
  sample s = read();
  double passed = wall - last_wall_, ran = s.run - last_run_;
  // a thread that ended takes its time with it
  if (ran < 0) ran = 0;
  // Over 0.10 s, a runnable thread that ran 0.03 s counts 0.03, a sleeping one 0.10; two threads
  // running 0.18 s together are capped at 0.10.
  if (!s.known || !s.runnable || ran > passed) ran = passed;
  elapsed_ += ran;
  last_wall_ = wall;
  last_run_ = s.run;
  return elapsed_;
}
