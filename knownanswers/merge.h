// known-answers merge: the reports of the shards of one run joined into
// the report of the whole run.
#pragma once

// `args` are the subcommand's arguments: A.json B.json ... --json ALL.json
// [--junit ALL.xml]. Returns the status the whole run would have had (0 or
// 1), or 2 when the reports are not the shards of one table: one is not a
// report or not a shard, a shard is missing or given twice, a row is in two
// shards, or their tables differ.
int merge_command(int count, char** args);
