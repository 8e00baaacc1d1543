// The baseline: the worker's algorithm written as plain element-by-element
// loops over arrays in memory, with nothing kept in registers on purpose.
#pragma once

#include "worker.h"

void plain_task_body(worker_record* record);
