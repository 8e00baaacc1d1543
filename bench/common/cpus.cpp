/*
 * Queries and sets processor affinity, building a fresh mask for each call.
 */
#include "cpus.h"

#include <sched.h>

std::vector<int> allowed_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<int> cpus;
  // On failure the list comes back empty.
  if (sched_getaffinity(0, sizeof set, &set) != 0) return cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
  return cpus;
}

bool pin_this_thread(int cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  return pthread_setaffinity_np(pthread_self(), sizeof set, &set) == 0;
}

bool pinned_attributes(pthread_attr_t& attributes, int cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  // The attributes must be initialised before they can hold a mask, hence the order.
  return pthread_attr_init(&attributes) == 0 &&
         pthread_attr_setaffinity_np(&attributes, sizeof set, &set) == 0;
}
