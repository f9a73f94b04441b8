// The fuzz build's replacement of the program exit: fatal throws FuzzExit
// carrying the message, and the fuzz target catches it.
#pragma once

#include <string>

namespace gridshift {

struct FuzzExit {
  std::string message;
};

}  // namespace gridshift
