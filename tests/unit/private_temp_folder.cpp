// Every unit test process writes its scratch files into a private folder made
// at start-up and removed with everything in it at the end, so that a test run
// leaves nothing in the system's temporary directory. The folder is handed to
// the tests as ::testing::TempDir(), which reads TEST_TMPDIR. A process that
// finds TEST_TMPDIR set keeps it and removes nothing: the child of a death
// test in the "threadsafe" style (the test binary started again) inherits
// its parent's folder and ends without tearing down.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

class PrivateTempFolder : public ::testing::Environment {
 public:
  void SetUp() override {
    if (std::getenv("TEST_TMPDIR") != nullptr) return;
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    std::string pattern = (base / "gridshift-unit-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return;  // tests then use the default folder
    folder_ = pattern;
    setenv("TEST_TMPDIR", folder_.c_str(), 1);
  }

  void TearDown() override {
    if (folder_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
    unsetenv("TEST_TMPDIR");
  }

 private:
  std::string folder_;
};

const ::testing::Environment* const private_temp_folder =
    ::testing::AddGlobalTestEnvironment(new PrivateTempFolder);

}  // namespace
