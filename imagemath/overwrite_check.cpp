/*
 * Keeps the largest step noted per device and inode, then compares an output's step with it. A
 * read noted after the check goes unseen, so inputs are noted first.
 */
#include "imagemath/overwrite_check.h"

#include <sys/stat.h>

#include <algorithm>

#include "common/fatal.h"

namespace gridshift {

void note_input_read(InputReads& reads, const std::string& path, std::int64_t step) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return;
  const auto [entry, added] = reads.last_step.try_emplace({status.st_dev, status.st_ino}, step);
  // A file noted at steps 2 and 5 keeps 5, whatever the order.
  if (!added) entry->second = std::max(entry->second, step);
  reads.latest = std::max(reads.latest, step);
}

void refuse_early_overwrite(const InputReads& reads, const std::string& path, std::int64_t step) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return;
  const auto entry = reads.last_step.find({status.st_dev, status.st_ino});
  // Equality passes: with last read 5, step 5 may write, step 4 may not.
  if (entry != reads.last_step.end() && entry->second > step) {
    fatal_about(path, "output would overwrite an input not yet read");
  }
}

}  // namespace gridshift
