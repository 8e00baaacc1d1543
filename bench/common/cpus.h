// The processors this process may run on, and pinning a thread to one, so
// that a figure for one core or four is measured on exactly that many.
#pragma once

#include <pthread.h>

#include <vector>

// The processors in this process's affinity mask, in ascending order.
std::vector<int> allowed_cpus();
// Pins the calling thread; false when the system refuses.
bool pin_this_thread(int cpu);
// Thread attributes that start the thread pinned to `cpu`.
bool pinned_attributes(pthread_attr_t& attributes, int cpu);
