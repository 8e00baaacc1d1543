// Every group runs in a child process of its own, so that whatever the
// library does to a process (crash, hang, end it early, change its state)
// is a verdict on that group and never the checker's own fate.
//
// The child leads a process group of its own, which the checker kills on
// every way out, with every other descendant; the child also dies with the
// checker (PR_SET_PDEATHSIG).
// A child that makes no progress for the time limit is killed.
#pragma once
#include <sys/types.h>

// Makes the checker a child subreaper, so that whatever a group's process
// starts is reparented to it when its parent dies, whatever session or
// process group it moved to; and installs the handlers for SIGINT, SIGTERM
// and SIGHUP: they kill the running group's process group and every
// descendant, then end the checker with the signal.
void supervise_signals();

// Kills and reaps every process below the checker.
void end_descendants();

// Runs BODY(CONTEXT) in a child process under the name GROUP. The counts
// are left in report_record(); a child that did not finish adds one FAIL
// of GROUP saying what happened, and its cases not reached count as not
// run. STALL_SECONDS: how long the child may go without progress.
void run_in_child(const char* group, void (*body)(void*), void* context, double stall_seconds);

// In a child: the check is over as far as this process is concerned.
[[noreturn]] void child_finished();

// In a group's process: forks a child for one case, which dies with the
// group's process and is ended by SIGXCPU after SECONDS of processor time
// (by SIGALRM if it blocks for much longer). Returns as fork.
pid_t fork_case_child(unsigned seconds);
// True for the signals that end a case child at its time limit.
bool is_time_limit(int sig);
