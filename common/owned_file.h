// A stdio stream closed when its owner goes away (without a check: for files
// that are only read, or whose writer checks fclose itself before).
#pragma once

#include <cstdio>
#include <memory>

namespace gridshift {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

using OwnedFile = std::unique_ptr<std::FILE, FileCloser>;

}  // namespace gridshift
