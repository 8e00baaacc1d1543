/*
 * Picks processors from the calling thread's affinity mask, pins that thread to the one it is on,
 * and puts the saved mask back on destruction. Each early return in the constructor leaves pinned_
 * false and both processors -1, so the destructor and release then change nothing.
 */
#include "processor_placement.h"

#include <cstdlib>
#include <dirent.h>
#include <string>

namespace {

cpu_set_t only(int processor) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(processor, &set);
  return set;
}

}  // namespace

processor_placement::processor_placement(bool one_processor) {
  if (sched_getaffinity(0, sizeof allowed_, &allowed_) != 0) return;
  const int here = sched_getcpu();
  if (here < 0 || here >= CPU_SETSIZE || !CPU_ISSET(here, &allowed_)) return;
  int other = -1;
  // The search wraps round: from processor 3 with 0 to 3 allowed, k reaches CPU_SETSIZE - 3 and
  // finds 0.
  for (int k = 1; k < CPU_SETSIZE && other < 0; ++k)
    if (CPU_ISSET((here + k) % CPU_SETSIZE, &allowed_)) other = (here + k) % CPU_SETSIZE;
  if (!one_processor && other < 0) return;
  const cpu_set_t mine = only(here);
  if (sched_setaffinity(0, sizeof mine, &mine) != 0) return;
  pinned_ = true;
  subject_ = here;
  reference_ = one_processor ? here : other;
}

processor_placement::~processor_placement() {
  if (pinned_) sched_setaffinity(0, sizeof allowed_, &allowed_);
}

void processor_placement::release(pid_t pid) const {
  if (!pinned_ || pid <= 0) return;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* d = opendir(tasks.c_str());
  if (!d) return;
  while (const dirent* e = readdir(d)) {
    const pid_t tid = static_cast<pid_t>(std::strtol(e->d_name, nullptr, 10));
    // "." and ".." parse to 0, which would mean the calling thread itself.
    if (tid > 0) sched_setaffinity(tid, sizeof allowed_, &allowed_);
  }
  closedir(d);
}

void run_on(int processor) {
  if (processor < 0) return;
  const cpu_set_t set = only(processor);
  sched_setaffinity(0, sizeof set, &set);
}
