/*
 * Erases the progress line, then flushes and checks standard output.
 */
#include "common/output.h"

#include <cstdio>

#include "common/fatal.h"
#include "common/progress.h"

namespace gridshift {

int finish_output() {
  progress_end();
  // ferror also catches writes that failed before this flush.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) fatal("standard output not written.");
  return 0;
}

}  // namespace gridshift
