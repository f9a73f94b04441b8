// The temporary store of the out-of-core transform: plane files of raw
// complex rows, in two families, moved between disk and caller-owned rows a
// whole plane or one row of every plane at a time.
//
// A plane file holds h rows of w Complex values (16 bytes each, host byte
// order), row r at byte offset r·w·16, and nothing else. The file of plane p
// is named <directory>/<digit><p>, p padded with zeros to the number of
// decimal digits of (planes - 1), at least one. The directory text is used as
// it stands: every character in it, % included, stands for itself, and names
// of any length are formed. Offsets are 64-bit, so plane files of 2 GiB and
// more work.
//
// The functions of all planes visit the plane files in ascending plane
// order, each opened, used and closed before the next; those of one plane
// open, use and close that plane's file, so several threads may each work on
// a plane of their own. Every failure ends the program through fatal; files
// already written stay as they are.
//
// A run owns its directories: it holds an exclusive lock on each (see
// lock_plane_directories) from before its first plane file until it ends, so
// two runs never share plane files. A plane file is only ever opened without
// following a symbolic link and without waiting on a pipe, and is used only
// when it is a regular file of the running user with no other name; plane
// files are created readable and writable by that user alone.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "fft/fft.h"

namespace gridshift {

struct PlaneFamily {
  std::string directory;  // as given on the command line
  char digit = '1';       // '1' or '2', keeps two families in one directory apart
  int number_digits = 1;  // the plane numbers are zero-padded to this many digits
};

// Name of the lock file in each directory of the store. It is created empty
// (mode 0600) when missing, never holds data and is left in place; the lock
// is an flock on it, which ends with the process however it ends.
inline constexpr const char* lock_file_name = ".shiftdev3-disk.lock";

// Locks the directories of both families for the rest of the run, each
// directory once (compared by the device and inode of its lock file, so two
// spellings of one directory are one directory). Never waits.
// Failures: "<directory> : temporary directory in use." when another run
// holds the lock; "can not create temporary file." when the lock file cannot
// be made (a missing or unwritable directory); "<lock file> : can not create
// temporary file." when something other than this user's own regular file
// stands at its name. On a file system that offers no locks the run goes on
// after "<directory> : temporary directory not locked (warning).".
void lock_plane_directories(const PlaneFamily& family1, const PlaneFamily& family2);

// The family with the given digit for a grid of `planes` planes.
// REQUIRES: planes >= 1.
PlaneFamily make_plane_family(const std::string& directory, char digit, std::int32_t planes);

// The file name of plane p.
std::string plane_file_name(const PlaneFamily& family, std::int32_t p);

// Rows are the caller's: each rows[i] points at w Complex values.
using PlaneRows = std::span<Complex* const>;

// Creates plane file p (or takes over the run's own one, cut to the size
// when longer) and writes rows[0 .. h-1] over it: the file then holds
// exactly those rows.
// Failures: "can not create temporary file.", "<file> : can not create
// temporary file." when something other than this user's own regular file
// stands at the name (a link, a pipe, a directory, another user's file),
// "can not write temporary data.".
void store_plane(const PlaneFamily& family, std::int32_t w, std::int32_t h, std::int32_t p,
                 PlaneRows rows);

// Reads the h rows of plane file p into rows[0 .. h-1].
// Failures: "can not open temporary file.", "can not scan temporary data.".
void load_plane(const PlaneFamily& family, std::int32_t w, std::int32_t h, std::int32_t p,
                PlaneRows rows);

// Reads row r of plane files 0 .. planes-1 into rows[p].
// Failures: "can not open temporary file.", "can not scan temporary data.".
void load_row(const PlaneFamily& family, std::int32_t w, std::int32_t r, std::int32_t planes,
              PlaneRows rows);

// Reads rows ra and rb of plane files 0 .. planes-1 into rows_a[p] and rows_b[p].
void load_row_pair(const PlaneFamily& family, std::int32_t w, std::int32_t ra, std::int32_t rb,
                   std::int32_t planes, PlaneRows rows_a, PlaneRows rows_b);

// The same for the file of plane p alone.
void load_plane_row(const PlaneFamily& family, std::int32_t w, std::int32_t r, std::int32_t p,
                    Complex* row);
void load_plane_row_pair(const PlaneFamily& family, std::int32_t w, std::int32_t ra,
                         std::int32_t rb, std::int32_t p, Complex* row_a, Complex* row_b);

// Overwrites row r of plane files 0 .. planes-1 with rows[p]; every other
// byte keeps its content. Failures: "can not reopen temporary file.",
// "can not replace temporary data.".
void replace_row(const PlaneFamily& family, std::int32_t w, std::int32_t r, std::int32_t planes,
                 PlaneRows rows);

// Overwrites rows ra and rb of plane files 0 .. planes-1.
void replace_row_pair(const PlaneFamily& family, std::int32_t w, std::int32_t ra, std::int32_t rb,
                      std::int32_t planes, PlaneRows rows_a, PlaneRows rows_b);

// The same for the file of plane p alone.
void replace_plane_row(const PlaneFamily& family, std::int32_t w, std::int32_t r, std::int32_t p,
                       const Complex* row);
void replace_plane_row_pair(const PlaneFamily& family, std::int32_t w, std::int32_t ra,
                            std::int32_t rb, std::int32_t p, const Complex* row_a,
                            const Complex* row_b);

}  // namespace gridshift
