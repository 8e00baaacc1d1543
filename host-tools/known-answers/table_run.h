// One run of the table, as a pipeline of steps: load the table, plan the
// rows, try the wrapper's capabilities, run, report, and the status.
// Each step reads what the steps before it left in `table_run`.
#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "json_report.h"
#include "options.h"
#include "results.h"
#include "shards.h"

// Set by the signal watcher: Ctrl-C, SIGTERM or SIGHUP.
struct stop_state {
  std::mutex lock;
  std::condition_variable changed;
  int signal = 0;
};

struct table_run {
  explicit table_run(options& settings) : o(settings) {}
  options& o;
  std::vector<known_answer_case> table;         // every row of every case file, in order
  std::vector<case_outcome> outcomes;           // one per row of the table
  std::vector<expectation> expectations;        // from every --expect file
  std::vector<expectation> stale;               // entries that name no row of the table
  std::string table_digest;                     // SHA-256 over the case files, in table order
  shard_choice shard;                           // the part of the table this run is
  std::map<std::string, double> earlier_costs;  // wall seconds per row, from --costs
  std::vector<size_t> to_run;                   // rows still to be run
  std::map<std::string, std::vector<size_t>> needing;  // capability tag -> rows to run
  int jobs = 1;
  json meta = json::object();
  json capabilities = json::array();  // meta.capabilities: what each trial found
  stop_state stop;
  int stopped_by = 0;  // the signal that stopped the run, or 0
  bool reports_written = true;
  bool nothing_to_run = false;  // a shard whose rows are all skipped: not a failure
  bool table_lost = false;      // a write of the table to standard output failed
};

// Fills in the defaults of the installed layout and checks the bin dir and
// the wrapper; a status (2) when the run cannot start, else 0.
int settle_inputs(options& o);

// Reads every case file; false with `error` when one cannot be used, or a
// report file cannot be written.
bool load_table(table_run& run, std::string& error);

// Builds each row's command and settles the rows that are not to run;
// false with `error` when the filters select nothing.
bool plan_rows(table_run& run, std::string& error);

// From here on SIGINT, SIGTERM and SIGHUP end every running case, what
// finished is reported, and the runner then dies of the same signal.
void watch_stop_signals(table_run& run);

// Under a wrapper: tries what the rows to run need, settles the rows whose
// need is missing and prints what is missing.
void try_capabilities(table_run& run);

// Prints the header, runs the remaining rows in parallel and prints each
// row in table order; a stop signal ends every case.
void run_rows(table_run& run);

// The closing line and the JSON and JUnit reports.
void report_run(table_run& run);

// The exit status; after a stop, the runner ends by the same signal.
int run_status(const table_run& run);
