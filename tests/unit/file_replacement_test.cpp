/*
 * Tests replacing a file through a staging file beside it: open_replacement gives a stream, the
 * text is written, and commit_replacement or abandon_replacement ends the attempt. Tests compare
 * both the contents of the final name and the full directory listing, so a leftover staging file
 * counts as a failure. Targets that cannot be replaced this way, such as devices or files in a
 * closed directory, are expected to be written in place. Cases that end the process or give up
 * user rights run in a child process through EXPECT_EXIT, and the parent then inspects the
 * directory.
 */
#include "common/file_replacement.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace gridshift {
namespace {

namespace fs = std::filesystem;

// A private directory, removed with everything in it after each test.
class FileReplacementTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "file_replacement_XXXXXX").string();
    // mkdtemp replaces the X characters in the string itself and creates the directory open to its
    // owner alone. That is why pattern is read only afterwards.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    directory_ = pattern;
  }
  void TearDown() override { fs::remove_all(directory_); }

  std::string path(const std::string& name) const { return (directory_ / name).string(); }

  // Directory iteration has no defined order, so the names are sorted to make the comparisons
  // stable.
  std::vector<std::string> names() const {
    std::vector<std::string> result;
    for (const auto& entry : fs::directory_iterator(directory_)) {
      result.push_back(entry.path().filename().string());
    }
    std::sort(result.begin(), result.end());
    return result;
  }

  fs::path directory_;
};

using FileReplacementDeathTest = FileReplacementTest;

// A file that cannot be opened reads as an empty string.
std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void put(const std::string& path, const std::string& text) {
  // The stream is a temporary, so it is flushed and closed at the end of this statement and the
  // text can be read back at once.
  std::ofstream(path, std::ios::binary) << text;
}

// Opens a replacement of path and writes text into it.
std::FILE* open_with(const std::string& path, const std::string& text) {
  std::FILE* file = open_replacement(path.c_str());
  if (file == nullptr) return nullptr;
  std::fwrite(text.data(), 1, text.size(), file);
  // Flushing moves the text out of the stream buffer, so that a test can read the staging file
  // before the commit. Write errors are ignored here and left for the commit to report.
  std::fflush(file);
  return file;
}

TEST_F(FileReplacementTest, FinalNameKeepsTheOldFileUntilTheCommit) {
  put(path("out.tif"), "old");
  std::FILE* file = open_with(path("out.tif"), "new contents");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(contents(path("out.tif")), "old");
  const std::vector<std::string> during = names();
  ASSERT_EQ(during.size(), 2u);
  const std::string staging = during[0];  // "." sorts first
  // The staging name is a dot, the final name, a dot, the process id and a hyphen, followed by a
  // further part and .tmp.
  const std::string prefix = ".out.tif." + std::to_string(::getpid()) + "-";
  EXPECT_EQ(staging.substr(0, prefix.size()), prefix);
  EXPECT_EQ(staging.substr(staging.size() - 4), ".tmp");
  EXPECT_EQ(contents(path(staging)), "new contents");

  EXPECT_TRUE(commit_replacement(file));
  EXPECT_EQ(contents(path("out.tif")), "new contents");
  EXPECT_EQ(names(), std::vector<std::string>{"out.tif"});
}

TEST_F(FileReplacementTest, NewFileAppearsOnlyAtTheCommit) {
  std::FILE* file = open_with(path("new.tif"), "data");
  ASSERT_NE(file, nullptr);
  EXPECT_FALSE(fs::exists(path("new.tif")));
  EXPECT_TRUE(commit_replacement(file));
  EXPECT_EQ(contents(path("new.tif")), "data");
  EXPECT_EQ(names(), std::vector<std::string>{"new.tif"});
}

TEST_F(FileReplacementTest, AbandonLeavesTheOldFile) {
  put(path("out.tif"), "old");
  std::FILE* file = open_with(path("out.tif"), "partial");
  ASSERT_NE(file, nullptr);
  // Ends the attempt in place of a commit: the staging file disappears and the old contents stay.
  abandon_replacement(file);
  EXPECT_EQ(contents(path("out.tif")), "old");
  EXPECT_EQ(names(), std::vector<std::string>{"out.tif"});
}

TEST_F(FileReplacementTest, SymbolicLinksOfTheNameAreFollowed) {
  fs::create_directory(directory_ / "real");
  put(path("real/target.tif"), "old");
  // A relative link target is resolved from the directory of the link, so the chain link2.tif,
  // link.tif, real/target.tif leads into the subdirectory. Renaming onto link2.tif itself would
  // replace the link and leave the target old.
  fs::create_symlink("real/target.tif", directory_ / "link.tif");
  fs::create_symlink("link.tif", directory_ / "link2.tif");
  ASSERT_TRUE(commit_replacement(open_with(path("link2.tif"), "new")));
  EXPECT_TRUE(fs::is_symlink(directory_ / "link.tif"));
  EXPECT_TRUE(fs::is_symlink(directory_ / "link2.tif"));
  EXPECT_EQ(contents(path("real/target.tif")), "new");

  // A link to a file not yet there creates that file.
  fs::create_symlink(directory_ / "real" / "fresh.tif", directory_ / "dangling.tif");
  ASSERT_TRUE(commit_replacement(open_with(path("dangling.tif"), "fresh")));
  EXPECT_TRUE(fs::is_symlink(directory_ / "dangling.tif"));
  EXPECT_EQ(contents(path("real/fresh.tif")), "fresh");
}

TEST_F(FileReplacementTest, PermissionsCarryOver) {
  put(path("out.tif"), "old");
  // The staging file is a new file with permissions of its own, so the mode of the old one has to
  // be copied to it.
  fs::permissions(path("out.tif"), fs::perms(0640));
  ASSERT_TRUE(commit_replacement(open_with(path("out.tif"), "new")));
  EXPECT_EQ(fs::status(path("out.tif")).permissions(), fs::perms(0640));
}

TEST_F(FileReplacementTest, FilesThatAreNotRegularAreWrittenInPlace) {
  std::FILE* file = open_with("/dev/null", "anything");
  ASSERT_NE(file, nullptr);
  EXPECT_TRUE(commit_replacement(file));
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
  // A staging file for /dev/null would begin with .null. in /dev, and finding none shows that the
  // device was opened directly.
  for (const auto& entry : fs::directory_iterator("/dev")) {
    EXPECT_NE(entry.path().filename().string().rfind(".null.", 0), 0u) << entry.path();
  }
  // A full device reports the failed write at the commit.
  file = open_with("/dev/full", std::string(100000, 'x'));
  ASSERT_NE(file, nullptr);
  EXPECT_FALSE(commit_replacement(file));
}

TEST_F(FileReplacementTest, NothingIsCreatedWhenNoFileCanBeOpened) {
  EXPECT_EQ(open_replacement(path("absent/out.tif").c_str()), nullptr);
  // errno is read right after the failed call, before another library call can change it.
  EXPECT_EQ(errno, ENOENT);
  fs::create_directory(directory_ / "dir.tif");
  EXPECT_EQ(open_replacement(path("dir.tif").c_str()), nullptr);
  EXPECT_EQ(open_replacement((path("dir.tif") + "/").c_str()), nullptr);
  EXPECT_EQ(names(), std::vector<std::string>{"dir.tif"});
}

TEST_F(FileReplacementTest, LongNamesGetAShortenedStagingName) {
  // A name of 250 characters fits the usual limit of 255, but with the dots, the process id and
  // .tmp added it would not.
  const std::string name(250, 'n');
  put(path(name), "old");
  std::FILE* file = open_with(path(name), "new");
  ASSERT_NE(file, nullptr);
  for (const std::string& entry : names()) EXPECT_LE(entry.size(), 255u);
  ASSERT_TRUE(commit_replacement(file));
  EXPECT_EQ(contents(path(name)), "new");
  EXPECT_EQ(names().size(), 1u);
}

TEST_F(FileReplacementDeathTest, FileTheUserMayNotWriteIsNotReplaced) {
  // The directory is opened to everyone so that the unprivileged child can reach it and create
  // files there. The refusal can then come only from the mode of the file.
  ASSERT_EQ(::chmod(directory_.c_str(), 0777), 0);
  put(path("out.tif"), "old");
  fs::permissions(path("out.tif"), fs::perms(0444));
  // Rights that ignore file permissions (root) are given up in the child.
  EXPECT_EXIT(
      {
        if (::geteuid() == 0 && ::setuid(65534) != 0) std::exit(2);
        std::FILE* file = open_replacement(path("out.tif").c_str());
        std::exit(file == nullptr && errno == EACCES ? 3 : 4);
      },
      ::testing::ExitedWithCode(3), "");
  EXPECT_EQ(contents(path("out.tif")), "old");
  EXPECT_EQ(names(), std::vector<std::string>{"out.tif"});
}

TEST_F(FileReplacementDeathTest, WritableFileInADirectoryClosedToTheUserIsWrittenInPlace) {
  put(path("out.tif"), "old");
  fs::permissions(path("out.tif"), fs::perms(0666));
  // The user may write the file but cannot create a staging file next to it, so writing in place
  // is the one way left.
  ASSERT_EQ(::chmod(directory_.c_str(), 0555), 0);
  EXPECT_EXIT(
      {
        if (::geteuid() == 0 && ::setuid(65534) != 0) std::exit(2);
        std::FILE* file = open_with(path("out.tif"), "new");
        std::exit(file != nullptr && commit_replacement(file) ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  // Write permission has to come back before TearDown, or an ordinary user could not remove the
  // file.
  ASSERT_EQ(::chmod(directory_.c_str(), 0700), 0);
  EXPECT_EQ(contents(path("out.tif")), "new");
  EXPECT_EQ(names(), std::vector<std::string>{"out.tif"});
}

TEST_F(FileReplacementDeathTest, ExitRemovesTheStagingFile) {
  put(path("out.tif"), "old");
  EXPECT_EXIT(
      {
        open_with(path("out.tif"), "partial");
        std::exit(1);  // as fatal ends a program
      },
      ::testing::ExitedWithCode(1), "");
  EXPECT_EQ(contents(path("out.tif")), "old");
  EXPECT_EQ(names(), std::vector<std::string>{"out.tif"});
}

TEST_F(FileReplacementDeathTest, SignalsRemoveTheStagingFileAndEndTheProgram) {
  put(path("out.tif"), "old");
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    EXPECT_EXIT(
        {
          open_with(path("out.tif"), "partial");
          std::raise(signal_number);
          std::exit(0);
        },
        ::testing::KilledBySignal(signal_number), "")
        << signal_number;
    EXPECT_EQ(contents(path("out.tif")), "old");
    EXPECT_EQ(names(), std::vector<std::string>{"out.tif"});
  }
}

}  // namespace
}  // namespace gridshift
