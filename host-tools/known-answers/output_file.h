// Where the runner's reports, pages and logs go: never over an input, and
// either whole or not at all.
#pragma once

#include <string>

// Both paths name one existing file.
bool same_file(const std::string& a, const std::string& b);

// The check made before any work: `path` can be written. It names a
// regular file, or one that its folder can take, or something else that
// is not a folder (/dev/stdout). Makes no file; false with `error`, the
// reason ("No such file or directory").
bool can_write_output(const std::string& path, std::string& error);

// Writes `text` as the whole of `path`. A regular file is written to a
// partial file beside it, renamed into place when whole: a failed write (a
// full disk) leaves the file that was there whole, and no partial file. A
// symlink's target is replaced, the link kept. What is not a regular file
// (a FIFO, a terminal) is written directly. A stop signal (SIGINT, SIGTERM,
// SIGHUP) that comes while it writes removes the partial file, then ends
// the process as it would have. A file under /dev or /proc (/dev/stdout
// when it is a file) is the caller's stream: written to its end, in place.
bool write_output(const std::string& path, const std::string& text, std::string& error);
