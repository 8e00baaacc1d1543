// One row of the table run: its attempts and retries, the streams and log
// it keeps and its slowdown; or its verdict without running it. The
// table's pipeline (table_run.h) plans the rows and hands each one here.
#pragma once

#include <string>

#include "options.h"
#include "results.h"
#include "verdict.h"

// How the run's options have standard error compared.
stderr_rule stderr_rule_of(const options& o);

// Runs one selected row, and again while it fails or times out, up to
// --retries more times; one that passes on a retry is FLAKYPASS.
void run_case(case_outcome& oc, const options& o);

// Gives a row that does not run its verdict, read against its expectation.
void settle(case_outcome& oc, outcome result, const std::string& detail);

// Settles a row that is not to run at all (outside the filters, skipped,
// its program missing); false when it is to run.
bool decide_without_running(case_outcome& oc, const options& o, const std::string& program);
