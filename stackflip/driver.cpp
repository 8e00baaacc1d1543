// stackflip N: splits the permutations of 0 ... N-1 over up to four worker
// threads and prints the checksum and the largest flip count.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "worker.h"

extern "C" {
const char* usage = "usage stackflip number\nnumber has to be in range [3-12]\n";
}

namespace {

enum exit_status {
  status_reported = 0,
  status_no_argument = 1,
  status_bad_number = 2,
  // The report could not be written. POSIX rules out EINTR (4) as an error
  // of pthread_create and pthread_join, so this status never collides with
  // a thread error number passed through as the exit status.
  status_report_unwritten = 4,
};

constexpr int max_workers = 4;

[[noreturn]] void end_with_usage(int status) {
  printf("%s", usage);
  exit(status);
}

}  // namespace

extern "C" {

int hardware_concurrency() {
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  if (online <= 0) return 1;
  if (online >= max_workers) return max_workers;
  return static_cast<int>(online);
}

// Every early end leaves through exit() from inside main, never by returning:
// workers that are still running write into records in this frame until the
// process is gone.
int main(int argc, char** argv) {
  if (argc < 2) end_with_usage(status_no_argument);
  const long parsed = strtol(argv[1], nullptr, 10);
  if (parsed < 3 || parsed > max_length) end_with_usage(status_bad_number);
  const int32_t n = static_cast<int32_t>(parsed);

  int32_t factorials[max_length + 1];
  factorials[0] = 1;
  for (int32_t k = 1; k <= n; ++k)
    factorials[k] = factorials[k - 1] * k;

  worker_record records[max_workers];
  const int32_t workers = min(hardware_concurrency(), max_workers);
  const int32_t total = factorials[n];
  const int32_t chunk = (workers + total - 1) / workers;
  for (int32_t k = 0; k < workers; ++k) {
    worker_record& record = records[k];
    memset(&record, 0, sizeof record);
    record.state.start = k * chunk;
    record.state.factorials = factorials;
    record.state.end = min((k + 1) * chunk, total);
    record.state.n = n;
    const int error = pthread_create(&record.thread, nullptr, task_body, &record);
    if (error != 0) exit(error);
  }

  int32_t checksum = 0;
  int32_t max_flips = 0;
  for (int32_t k = 0; k < workers; ++k) {
    const int error = pthread_join(records[k].thread, nullptr);
    if (error != 0) exit(error);
    max_flips = max(max_flips, records[k].state.max_flips);
    checksum += records[k].state.checksum;
  }

  // Output to a full device or a closed descriptor fails only when the
  // buffer is flushed, so the flush is checked as well as the write.
  if (printf("%d\nPfannkuchen(%d) = %d\n", checksum, n, max_flips) < 0 || fflush(stdout) != 0)
    exit(status_report_unwritten);
  exit(status_reported);
}
}
