// Threads that may fail to start. std::thread ends the program when the
// system has no thread to give (this code has no exceptions); these say so
// instead, and the caller does the work another way.
#pragma once

#include <functional>
#include <pthread.h>

// Runs `work` on a new thread; false, with errno set, when none starts.
bool start_thread(std::function<void()> work, pthread_t& thread);

// As start_thread, for a thread nobody joins.
bool start_detached_thread(std::function<void()> work);
