// Where the runner's reports, pages and logs go: never over an input, and
// either whole or not at all.
#pragma once

#include <string>
#include <vector>

// Both paths name one existing file.
bool same_file(const std::string& a, const std::string& b);

// The check made before any work: `path` can be written. It names a
// regular file, or one that its folder can take, or something else that
// is not a folder (/dev/stdout). Makes no file; false with `error`, the
// reason ("No such file or directory").
bool can_write_output(const std::string& path, std::string& error);

// An output given on the command line (the path and its option, "--json")
// and an input it must not replace (the path and what it is, "the case
// file").
struct named_output {
  std::string path, option;
};
struct named_input {
  std::string path, what;
};

// The check of a command's outputs before it does any work: none is one of
// its inputs, no two name one file, and each can be written. False with
// `error`, naming the output and what it would replace or why it cannot be
// written. Outputs with an empty path are not given.
bool outputs_usable(const std::vector<named_output>& outputs,
                    const std::vector<named_input>& inputs, std::string& error);

// Writes `text` as the whole of `path`. A regular file is written to a
// partial file beside it, renamed into place when whole: a failed write (a
// full disk) leaves the file that was there whole, and no partial file. A
// symlink's target is replaced, the link kept. What is not a regular file
// (a FIFO, a terminal) is written directly. A stop signal (SIGINT, SIGTERM,
// SIGHUP) that comes while it writes removes the partial file, then ends
// the process as it would have. A file under /dev or /proc (/dev/stdout
// when it is a file) is the caller's stream: written to its end, in place.
bool write_output(const std::string& path, const std::string& text, std::string& error);
