/*
 * Exercises the store that keeps each plane of complex values in a file of its own, all files of a
 * family sharing a directory and a leading digit. Planes are written whole, then read back whole
 * or as one or two rows taken across all planes, and rows are replaced in place. Each fixture test
 * works in its own directory with values that tell plane, row and column apart. The death tests
 * run the failing call in a child process and match its exit code and its whole message.
 */
#include "outofcore/plane_store.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace gridshift {
namespace {

namespace fs = std::filesystem;

// A fresh directory under the test's temporary folder, removed afterwards.
class PlaneStoreTest : public ::testing::Test {
 protected:
  // Process id and test name keep test processes that run side by side apart; the removal clears
  // what an earlier process with the same id may have left.
  void SetUp() override {
    directory_ = fs::temp_directory_path() /
                 ("plane_store_test." + std::to_string(::getpid()) + "." +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(directory_);
    fs::create_directories(directory_);
  }
  void TearDown() override {
    // Removing entries needs write and search rights on the directory, so the owner's rights are
    // added back first.
    fs::permissions(directory_, fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(directory_);
  }
  std::string dir() const { return directory_.string(); }
  fs::path directory_;
};

// Rows of w values with distinct contents that tell plane, row and column apart.
struct Rows {
  // The pointers lead into the inner vectors' buffers. Moving a Rows keeps those buffers in place,
  // so it can be returned or pushed into a vector; the pointers of a copy would still lead into
  // the original.
  std::vector<std::vector<Complex>> storage;
  std::vector<Complex*> pointers;
};

// With w up to 100 no two values of a set are alike. For tag 2000, row 4, column 3 the value is
// 2000 + 400 + 3 = 2403 and -2000 - 4 = -2004. For calls that work on a row of every plane, r
// counts planes instead of rows.
Rows make_rows(std::int32_t count, std::int32_t w, double tag) {
  Rows rows;
  rows.storage.assign(count, std::vector<Complex>(w));
  for (std::int32_t r = 0; r < count; ++r) {
    for (std::int32_t x = 0; x < w; ++x) rows.storage[r][x] = {tag + 100.0 * r + x, -tag - r};
    rows.pointers.push_back(rows.storage[r].data());
  }
  return rows;
}

// Compares exactly, since storing and loading must not change a single value. The length comes
// from want; got must hold at least as many.
void expect_row(const Complex* got, const std::vector<Complex>& want) {
  for (std::size_t x = 0; x < want.size(); ++x) {
    EXPECT_EQ(got[x].re, want[x].re) << "x=" << x;
    EXPECT_EQ(got[x].im, want[x].im) << "x=" << x;
  }
}

// Stores `planes` planes of h rows; plane p's rows are make_rows(h, w, 1000·p).
std::vector<Rows> store_planes(const PlaneFamily& family, std::int32_t w, std::int32_t h,
                               std::int32_t planes) {
  std::vector<Rows> stored;
  for (std::int32_t p = 0; p < planes; ++p) {
    stored.push_back(make_rows(h, w, 1000.0 * p));
    store_plane(family, w, h, p, stored.back().pointers);
  }
  return stored;
}

TEST(PlaneFamilyNames, WidthFollowsTheLastPlaneNumber) {
  struct Case {
    std::int32_t planes;
    std::int32_t p;
    char digit;
    const char* name;
  };
  // The number is padded to the width of planes - 1, not of planes: 10 planes end at 9 and need
  // one digit, 11 end at 10 and need two, so plane 3 becomes 03 behind the family's digit.
  const std::vector<Case> cases = {
      {2, 0, '1', "t/10"},       {2, 1, '2', "t/21"},          {10, 9, '1', "t/19"},
      {16, 0, '1', "t/100"},     {16, 15, '2', "t/215"},       {11, 3, '1', "t/103"},
      {1024, 0, '1', "t/10000"}, {1024, 1023, '1', "t/11023"}, {1, 0, '2', "t/20"},
      {1001, 7, '2', "t/20007"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(plane_file_name(make_plane_family("t", c.digit, c.planes), c.p), c.name)
        << c.planes << " planes";
  }
}

TEST(PlaneFamilyNames, DirectoryTextStandsForItself) {
  // A name passed through a printf-style format would change the percent sequences. Only the plane
  // number is formatted: plane 5 of 16 gives 1 and 05.
  EXPECT_EQ(plane_file_name(make_plane_family("a%s%d%n%%b", '1', 16), 5), "a%s%d%n%%b/105");
  EXPECT_EQ(plane_file_name(make_plane_family("", '2', 2), 1), "/21");
  const std::string long_directory(3000, 'd');
  EXPECT_EQ(plane_file_name(make_plane_family(long_directory, '1', 2), 1), long_directory + "/11");
}

TEST_F(PlaneStoreTest, FilesHaveTheirNamesAndSizes) {
  const PlaneFamily one = make_plane_family(dir(), '1', 16);
  const PlaneFamily two = make_plane_family(dir(), '2', 16);
  for (std::int32_t p = 0; p < 16; ++p) {
    Rows rows = make_rows(3, 5, p);
    store_plane(one, 5, 3, p, rows.pointers);
    store_plane(two, 5, 3, p, rows.pointers);
  }
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory_)) {
    names.push_back(entry.path().filename().string());
    // A value is two doubles, 16 bytes, and the file holds 3 rows of 5 of them with no header.
    EXPECT_EQ(fs::file_size(entry.path()), 3u * 5u * 16u);
  }
  // Directory iteration has no fixed order, so the names are sorted before they are compared by
  // position. The leading digit puts the 16 files of the first family ahead of those of the
  // second.
  std::sort(names.begin(), names.end());
  ASSERT_EQ(names.size(), 32u);
  EXPECT_EQ(names.front(), "100");
  EXPECT_EQ(names[15], "115");
  EXPECT_EQ(names[16], "200");
  EXPECT_EQ(names.back(), "215");
}

TEST_F(PlaneStoreTest, PercentInTheDirectoryNameIsKept) {
  const fs::path odd = directory_ / "x%d%s%%y";
  fs::create_directory(odd);
  const PlaneFamily family = make_plane_family(odd.string(), '1', 2);
  Rows rows = make_rows(2, 3, 7.0);
  store_plane(family, 3, 2, 1, rows.pointers);
  EXPECT_TRUE(fs::exists(odd / "11"));
  Rows back = make_rows(2, 3, 0.0);
  load_plane(family, 3, 2, 1, back.pointers);
  expect_row(back.pointers[1], rows.storage[1]);
}

TEST_F(PlaneStoreTest, NamesLongerThan1023CharactersWork) {
  // The length is built from components of 200 characters, because common file systems limit a
  // single name to 255.
  fs::path deep = directory_;
  while (deep.string().size() < 1100) deep /= std::string(200, 'n');
  fs::create_directories(deep);
  const PlaneFamily family = make_plane_family(deep.string(), '2', 2);
  ASSERT_GT(plane_file_name(family, 0).size(), 1023u);
  Rows rows = make_rows(2, 4, 3.0);
  store_plane(family, 4, 2, 0, rows.pointers);
  Rows back = make_rows(2, 4, 0.0);
  load_plane(family, 4, 2, 0, back.pointers);
  expect_row(back.pointers[0], rows.storage[0]);
  expect_row(back.pointers[1], rows.storage[1]);
}

TEST_F(PlaneStoreTest, PlanesAndRowsComeBack) {
  const std::int32_t w = 4, h = 6, planes = 3;
  const PlaneFamily family = make_plane_family(dir(), '1', planes);
  const std::vector<Rows> stored = store_planes(family, w, h, planes);

  Rows plane = make_rows(h, w, 0.0);
  load_plane(family, w, h, 2, plane.pointers);
  for (std::int32_t r = 0; r < h; ++r) expect_row(plane.pointers[r], stored[2].storage[r]);

  Rows row = make_rows(planes, w, 0.0);
  // Entry p of the pointers receives row 4 of plane p, so the buffer has one row for each plane.
  load_row(family, w, 4, planes, row.pointers);
  for (std::int32_t p = 0; p < planes; ++p) expect_row(row.pointers[p], stored[p].storage[4]);

  Rows a = make_rows(planes, w, 0.0), b = make_rows(planes, w, 0.0);
  // Both rows are taken from each plane in one call; the first set of pointers belongs to row 1,
  // the second to row 5.
  load_row_pair(family, w, 1, 5, planes, a.pointers, b.pointers);
  for (std::int32_t p = 0; p < planes; ++p) {
    expect_row(a.pointers[p], stored[p].storage[1]);
    expect_row(b.pointers[p], stored[p].storage[5]);
  }
}

TEST_F(PlaneStoreTest, ReplaceRowChangesExactlyThatRow) {
  const std::int32_t w = 3, h = 4, planes = 2;
  const PlaneFamily family = make_plane_family(dir(), '1', planes);
  std::vector<Rows> stored = store_planes(family, w, h, planes);
  Rows fresh = make_rows(planes, w, -5.0);
  replace_row(family, w, 2, planes, fresh.pointers);
  Rows pair_a = make_rows(planes, w, -7.0), pair_b = make_rows(planes, w, -9.0);
  // The rows are given in descending order, so the first set must reach row 3 and the second row
  // 0, whichever lies first in the file.
  replace_row_pair(family, w, 3, 0, planes, pair_a.pointers, pair_b.pointers);
  for (std::int32_t p = 0; p < planes; ++p) {
    // The expected planes are updated in memory in the same way. Row 1 is left as it was stored,
    // and the comparison below shows that its neighbours' replacement did not touch it.
    stored[p].storage[2] = fresh.storage[p];
    stored[p].storage[3] = pair_a.storage[p];
    stored[p].storage[0] = pair_b.storage[p];
    EXPECT_EQ(fs::file_size(plane_file_name(family, p)), std::uintmax_t(w) * h * 16);
    Rows plane = make_rows(h, w, 0.0);
    load_plane(family, w, h, p, plane.pointers);
    for (std::int32_t r = 0; r < h; ++r) expect_row(plane.pointers[r], stored[p].storage[r]);
  }
}

TEST_F(PlaneStoreTest, RowsBeyondTwoGibibytesAreReached) {
  // A sparse plane file of 2^27 rows of 2 values: the last rows start beyond
  // 2^31 bytes.
  const std::int32_t w = 2, h = 1 << 27;
  const PlaneFamily family = make_plane_family(dir(), '1', 1);
  { std::ofstream create(plane_file_name(family, 0), std::ios::binary); }
  // A row is 32 bytes, so the file spans 2^32 bytes. The cast comes first in the product because w
  // · h · 16 would overflow 32-bit arithmetic.
  fs::resize_file(plane_file_name(family, 0), std::uintmax_t(w) * h * 16);
  const std::int32_t far_row = h - 2;
  Rows a = make_rows(1, w, 11.0), b = make_rows(1, w, 22.0);
  // The far row starts at 2^32 - 64. Row 5 comes after it, so the way back is also longer than a
  // signed 32-bit offset can express.
  replace_row_pair(family, w, far_row, 5, 1, a.pointers, b.pointers);
  Rows c = make_rows(1, w, 33.0);
  replace_row(family, w, h - 1, 1, c.pointers);
  EXPECT_EQ(fs::file_size(plane_file_name(family, 0)), std::uintmax_t(w) * h * 16);
  Rows back_a = make_rows(1, w, 0.0), back_b = make_rows(1, w, 0.0);
  load_row_pair(family, w, far_row, 5, 1, back_a.pointers, back_b.pointers);
  expect_row(back_a.pointers[0], a.storage[0]);
  expect_row(back_b.pointers[0], b.storage[0]);
  Rows back_c = make_rows(1, w, 0.0);
  load_row(family, w, h - 1, 1, back_c.pointers);
  expect_row(back_c.pointers[0], c.storage[0]);
}

using PlaneStoreDeathTest = PlaneStoreTest;

// Paths go into the expected patterns, and the dots in the temporary directory's name would
// otherwise match any character.
std::string regex_escaped(const std::string& text) {
  std::string escaped;
  for (const char c : text) {
    if (std::string_view(".[]{}()*+?^$|\\").find(c) != std::string_view::npos) escaped += '\\';
    escaped += c;
  }
  return escaped;
}

// The message that refuses what stands at a plane file's name.
std::string refused_message(const std::string& name) {
  // The anchors span the child's whole error output, so a further line before or after the message
  // fails the test.
  return "^" + regex_escaped(name) + " : can not create temporary file\\.\n$";
}

TEST_F(PlaneStoreDeathTest, MissingDirectoryCannotBeCreated) {
  const PlaneFamily family = make_plane_family(dir() + "/absent", '1', 2);
  Rows rows = make_rows(2, 2, 0.0);
  // A missing directory gives the plain message without a name, unlike an entry that is refused at
  // the file's own name.
  EXPECT_EXIT(store_plane(family, 2, 2, 0, rows.pointers), ::testing::ExitedWithCode(1),
              "^can not create temporary file.\n$");
}

TEST_F(PlaneStoreDeathTest, MissingFilesCannotBeOpenedOrReopened) {
  const PlaneFamily family = make_plane_family(dir(), '1', 2);
  Rows rows = make_rows(2, 2, 0.0), more = make_rows(2, 2, 0.0);
  // The wording tells the operations apart: loading reports that a file can not be opened,
  // replacing that it can not be reopened.
  EXPECT_EXIT(load_plane(family, 2, 2, 0, rows.pointers), ::testing::ExitedWithCode(1),
              "^can not open temporary file.\n$");
  EXPECT_EXIT(load_row(family, 2, 0, 2, rows.pointers), ::testing::ExitedWithCode(1),
              "^can not open temporary file.\n$");
  EXPECT_EXIT(load_row_pair(family, 2, 0, 1, 2, rows.pointers, more.pointers),
              ::testing::ExitedWithCode(1), "^can not open temporary file.\n$");
  EXPECT_EXIT(replace_row(family, 2, 0, 2, rows.pointers), ::testing::ExitedWithCode(1),
              "^can not reopen temporary file.\n$");
  EXPECT_EXIT(replace_row_pair(family, 2, 0, 1, 2, rows.pointers, more.pointers),
              ::testing::ExitedWithCode(1), "^can not reopen temporary file.\n$");
}

TEST_F(PlaneStoreDeathTest, ShortFileCannotBeScanned) {
  const std::int32_t w = 4, h = 3, planes = 2;
  const PlaneFamily family = make_plane_family(dir(), '2', planes);
  store_planes(family, w, h, planes);
  // Plane 1 loses the second half of its last row.
  fs::resize_file(plane_file_name(family, 1), std::uintmax_t(w) * h * 16 - 2 * 16);
  Rows plane = make_rows(h, w, 0.0);
  load_plane(family, w, h, 0, plane.pointers);
  EXPECT_EXIT(load_plane(family, w, h, 1, plane.pointers), ::testing::ExitedWithCode(1),
              "^can not scan temporary data.\n$");
  Rows rows = make_rows(planes, w, 0.0), more = make_rows(planes, w, 0.0);
  // Row 1 still loads, since only the bytes of the wanted row are read from each plane.
  load_row(family, w, 1, planes, rows.pointers);
  EXPECT_EXIT(load_row(family, w, 2, planes, rows.pointers), ::testing::ExitedWithCode(1),
              "^can not scan temporary data.\n$");
  // The short row is asked for once as the second and once as the first of the pair, so both reads
  // are checked for their length.
  EXPECT_EXIT(load_row_pair(family, w, 0, 2, planes, rows.pointers, more.pointers),
              ::testing::ExitedWithCode(1), "^can not scan temporary data.\n$");
  EXPECT_EXIT(load_row_pair(family, w, 2, 0, planes, rows.pointers, more.pointers),
              ::testing::ExitedWithCode(1), "^can not scan temporary data.\n$");
}

TEST_F(PlaneStoreDeathTest, ReadOnlyFileCannotBeReopened) {
  // Exit code 2 in the child marks a failed change of user, so that it can not pass for the
  // expected exit code 1.
  const PlaneFamily family = make_plane_family(dir(), '1', 1);
  Rows rows = make_rows(2, 2, 0.0);
  store_plane(family, 2, 2, 0, rows.pointers);
  fs::permissions(plane_file_name(family, 0),
                  fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  // Rights that ignore file permissions (root) are given up in the child.
  EXPECT_EXIT(
      {
        if (::geteuid() == 0 && ::setuid(65534) != 0) std::exit(2);
        replace_row(family, 2, 0, 1, rows.pointers);
      },
      ::testing::ExitedWithCode(1), "^can not reopen temporary file.\n$");
}

TEST_F(PlaneStoreDeathTest, DirectoryInPlaceOfAFileCannotBeReopenedOrWritten) {
  const PlaneFamily family = make_plane_family(dir(), '1', 1);
  fs::create_directory(plane_file_name(family, 0));
  Rows rows = make_rows(2, 2, 0.0), more = make_rows(2, 2, 0.0);
  EXPECT_EXIT(replace_row_pair(family, 2, 0, 1, 1, rows.pointers, more.pointers),
              ::testing::ExitedWithCode(1), "^can not reopen temporary file.\n$");
  EXPECT_EXIT(store_plane(family, 2, 2, 0, rows.pointers), ::testing::ExitedWithCode(1),
              refused_message(plane_file_name(family, 0)));
  // A directory can be opened for reading, but not read as a file, so this error comes a step
  // later than those above.
  EXPECT_EXIT(load_row(family, 2, 0, 1, rows.pointers), ::testing::ExitedWithCode(1),
              "^can not scan temporary data.\n$");
}

TEST_F(PlaneStoreDeathTest, FailedWritesAreReported) {
  // Writes beyond the file size limit fail (EFBIG once SIGXFSZ is ignored),
  // as they would on a full disk.
  const auto limit_file_size = [](rlim_t bytes) {
    std::signal(SIGXFSZ, SIG_IGN);
    // The limit is set in the child alone, so the test process can still store the plane between
    // the two cases.
    const rlimit limit{bytes, bytes};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) std::exit(2);
  };
  const PlaneFamily family = make_plane_family(dir(), '1', 1);
  const std::int32_t w = 8, h = 2;  // 128 bytes a row
  Rows rows = make_rows(h, w, 0.0);
  EXPECT_EXIT(
      {
        limit_file_size(100);
        store_plane(family, w, h, 0, rows.pointers);
      },
      ::testing::ExitedWithCode(1), "^can not write temporary data.\n$");
  // Written in full without a limit, so that the next case fails on replacing a row and not on a
  // missing or short file.
  store_plane(family, w, h, 0, rows.pointers);
  // Row 1 starts at byte 128, exactly at the limit, so not one byte of it can be written although
  // the file is already 256 bytes long.
  EXPECT_EXIT(
      {
        limit_file_size(128);
        replace_row(family, w, 1, 1, rows.pointers);
      },
      ::testing::ExitedWithCode(1), "^can not replace temporary data.\n$");
}

// What another user may plant under a plane file's name in a shared
// directory: none of it is followed, written, truncated or waited on.
TEST_F(PlaneStoreDeathTest, PlantedEntriesAreRefusedAndNamed) {
  const PlaneFamily family = make_plane_family(dir(), '1', 1);
  const std::string name = plane_file_name(family, 0);
  const fs::path victim = directory_ / "victim";
  { std::ofstream(victim) << "keep"; }
  Rows rows = make_rows(2, 2, 0.0), more = make_rows(2, 2, 0.0);
  // Reads the victim under its own name, after the calls on each link and before the link is taken
  // away.
  const auto victim_untouched = [&] {
    std::ifstream in(victim);
    std::string text;
    in >> text;
    EXPECT_EQ(text, "keep");
  };

  fs::create_symlink(victim, name);
  EXPECT_EXIT(store_plane(family, 2, 2, 0, rows.pointers), ::testing::ExitedWithCode(1),
              refused_message(name));
  EXPECT_EXIT(replace_row_pair(family, 2, 0, 1, 1, rows.pointers, more.pointers),
              ::testing::ExitedWithCode(1), "^can not reopen temporary file.\n$");
  EXPECT_EXIT(load_plane(family, 2, 2, 0, rows.pointers), ::testing::ExitedWithCode(1),
              "^can not open temporary file.\n$");
  victim_untouched();
  // This removes the link and not its target, so the same victim serves the next case.
  fs::remove(name);

  fs::create_hard_link(victim, name);  // the right owner, but a second name
  EXPECT_EXIT(store_plane(family, 2, 2, 0, rows.pointers), ::testing::ExitedWithCode(1),
              refused_message(name));
  EXPECT_EXIT(replace_row(family, 2, 0, 1, rows.pointers), ::testing::ExitedWithCode(1),
              "^can not reopen temporary file.\n$");
  victim_untouched();
  fs::remove(name);

  ASSERT_EQ(::mkfifo(name.c_str(), 0666), 0);  // would block an open for writing
  EXPECT_EXIT(store_plane(family, 2, 2, 0, rows.pointers), ::testing::ExitedWithCode(1),
              refused_message(name));
  // A FIFO can be opened for reading, so the failure is reported by the read. With no writer, a
  // blocking open would hang here instead.
  EXPECT_EXIT(load_plane(family, 2, 2, 0, rows.pointers), ::testing::ExitedWithCode(1),
              "^can not scan temporary data.\n$");
  // The refused entry is left standing, neither removed nor replaced by a regular file.
  EXPECT_TRUE(fs::is_fifo(name));
  fs::remove(name);

  // Only root can give a file to another owner, so this case is left out for other users. Root
  // could write to the file all the same, which means that the refusal comes from its owner and
  // not from its access rights.
  if (::geteuid() == 0) {
    { std::ofstream(name) << ""; }
    ASSERT_EQ(::chown(name.c_str(), 65534, 65534), 0);
    EXPECT_EXIT(store_plane(family, 2, 2, 0, rows.pointers), ::testing::ExitedWithCode(1),
                refused_message(name));
    EXPECT_EQ(fs::file_size(name), 0u);
  }
}

TEST_F(PlaneStoreTest, PlaneFilesAreTheUsersAlone) {
  const PlaneFamily family = make_plane_family(dir(), '1', 2);
  { std::ofstream(plane_file_name(family, 1)) << std::string(1000, 'x'); }
  // Plane 1 already exists, longer than needed and readable by others. Storing must narrow its
  // rights to the owner's and cut it from 1000 to 64 bytes.
  fs::permissions(plane_file_name(family, 1), fs::perms(0644));
  store_planes(family, 2, 2, 2);
  for (std::int32_t p = 0; p < 2; ++p) {
    const std::string name = plane_file_name(family, p);
    EXPECT_EQ(fs::status(name).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::file_size(name), 2u * 2u * 16u);
  }
}

TEST_F(PlaneStoreDeathTest, DirectoriesInUseAreRefused) {
  const PlaneFamily one = make_plane_family(dir(), '1', 2);
  const fs::path other = directory_ / "other";
  fs::create_directory(other);
  const PlaneFamily two = make_plane_family(other.string(), '2', 2);
  // Two spellings of one directory are locked once; a second directory too.
  const PlaneFamily same = make_plane_family(dir() + "/.", '2', 2);
  // The second call names a directory that this process has already locked and must not take its
  // own lock for another run's. The empty pattern also demands that nothing is printed.
  EXPECT_EXIT(
      {
        lock_plane_directories(one, same);
        lock_plane_directories(one, two);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "^$");
  // The lock files outlast the child, but its locks end with it, which is why the test can take
  // one itself below.
  EXPECT_TRUE(fs::is_regular_file(directory_ / lock_file_name));
  EXPECT_TRUE(fs::is_regular_file(other / lock_file_name));

  // Another run holds the second directory.
  const int held = ::open((other / lock_file_name).c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  // The lock belongs to this open of the file, so the child, which opens the file anew, finds it
  // taken. The first directory is free, so the message must name the second.
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  EXPECT_EXIT(lock_plane_directories(one, two), ::testing::ExitedWithCode(1),
              "^" + regex_escaped(other.string()) + " : temporary directory in use\\.\n$");
  ::close(held);

  fs::remove(directory_ / lock_file_name);
  // The link leads to a real lock file that nobody holds any more, so it is refused for being a
  // link and not for being in use.
  fs::create_symlink(other / lock_file_name, directory_ / lock_file_name);
  EXPECT_EXIT(lock_plane_directories(one, one), ::testing::ExitedWithCode(1),
              refused_message((directory_ / lock_file_name).string()));

  const PlaneFamily absent = make_plane_family(dir() + "/absent", '1', 2);
  EXPECT_EXIT(lock_plane_directories(absent, absent), ::testing::ExitedWithCode(1),
              "^can not create temporary file.\n$");
}

}  // namespace
}  // namespace gridshift
