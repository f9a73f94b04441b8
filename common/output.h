// Ending a program successfully.
#pragma once

namespace gridshift {

// Flushes standard output and returns exit status 0 for main to return. When
// standard output could not be written (full disk, closed stream) the program
// ends instead with "standard output not written." and status 1.
int finish_output();

}  // namespace gridshift
