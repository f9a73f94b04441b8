// Writing a file so that its name never shows a partial file.
//
// The promise: while a replacement is being written, the final name keeps
// what it held before (the old file, or nothing); it names the new file only
// once that file is completely written, flushed and closed. The new bytes go
// to a staging file in the final file's own directory, named
//   "." + final name + "." + process id + "-" + sequence number + ".tmp"
// (the final name shortened if the whole would not fit a file name), which
// rename() then moves over the final name in one atomic step. When anything
// fails, the staging file is removed and the old file is left as it was.
//
// The staging file is also removed when the program ends before the rename:
// through exit() (so every fatal error and every handler that ends through
// fatal is covered), and on SIGINT, SIGTERM and SIGHUP, after which the
// program ends as the signal would have ended it. A signal the program was
// started with ignored stays ignored. Only SIGKILL (or a crash) can leave a
// staging file behind; the final file is then still the old one.
//
// Details of the final name:
// - a symbolic link as the last component is followed, so the file it points
//   to is replaced and the link stays;
// - an existing file that is not a regular file (a device such as /dev/null,
//   a pipe, a directory) is written in place, as there is nothing there that
//   a partial write could damage;
// - a replaced regular file's permission bits, and its owner where the user
//   may set it, carry over to the new file; a file the user may not write is
//   not replaced (EACCES), just as opening it for writing would fail;
// - a file the user may write in a directory where the user may not create
//   the staging file is written in place, without the promise;
// - other names of a replaced file (hard links) keep the old contents.
// The rename is not followed by an fsync: the promise covers the program's
// own failures and interruptions, not a crash of the whole system.
//
// One replacement is written at a time (module state).
#pragma once

#include <cstdio>

namespace gridshift {

// Opens a file that will replace path: a new staging file ("wb"), or path
// itself when it names an existing file that is not a regular file. Returns
// null with errno set when no file can be opened; nothing is created then.
// REQUIRES: no other replacement open.
std::FILE* open_replacement(const char* path);

// Flushes and closes the file opened by open_replacement and moves it over
// its final name. False (errno set) when any write to the stream, the flush,
// the close or the rename failed; the staging file is then removed and the
// final name untouched.
bool commit_replacement(std::FILE* file);

// Closes the file and removes the staging file, leaving the final name as it
// was.
void abandon_replacement(std::FILE* file);

}  // namespace gridshift
