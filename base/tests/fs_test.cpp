/*
 * Checks atomic writing and size-capped reading against a real file system, each test in its own
 * fresh directory that is removed afterwards. Reads confirm what a write left behind, and counting
 * the directory entries shows whether a temporary file stayed there.
 */
#include "base/fs.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

namespace quav {
namespace {

namespace fs = std::filesystem;

class FsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/quav-fs-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir;
};

TEST_F(FsTest, AtomicWriteCreatesAndReplacesLeavingNoTemporaryFile) {
  auto p = dir / "state.json";
  ASSERT_TRUE(write_file_atomic(p, "first").ok());
  EXPECT_EQ(read_file(p, 100).value(), "first");
  // The explicit length of 7 keeps the bytes after the NUL, which a plain literal would lose.
  ASSERT_TRUE(write_file_atomic(p, std::string("sec\0ond", 7)).ok());
  EXPECT_EQ(read_file(p, 100).value(), std::string("sec\0ond", 7));
  ASSERT_TRUE(write_file_atomic(p, "").ok());
  EXPECT_EQ(read_file(p, 100).value(), "");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST_F(FsTest, AtomicWriteFailureKeepsTheOldFile) {
  auto p = dir / "keep.json";
  ASSERT_TRUE(write_file_atomic(p, "old").ok());
  // A folder in the file's place makes the rename fail after the temporary file is written.
  auto blocked = dir / "blocked";
  fs::create_directories(blocked / "inner");
  auto s = write_file_atomic(blocked, "new");
  EXPECT_FALSE(s.ok());
  EXPECT_EQ(read_file(p, 100).value(), "old");
  EXPECT_TRUE(fs::is_directory(blocked));
  // Only keep.json and blocked may be there; a third entry would be the temporary file of the
  // failed write.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2);
  EXPECT_FALSE(write_file_atomic(dir / "missing" / "x.json", "x").ok());
}

TEST_F(FsTest, ReadFileRefusesLargeMissingAndNonRegularFiles) {
  auto p = dir / "big";
  ASSERT_TRUE(write_file_atomic(p, std::string(5000, 'x')).ok());
  // The cap is inclusive: 5000 bytes pass with a cap of 5000 and fail with 4999.
  EXPECT_EQ(read_file(p, 5000).value().size(), 5000u);
  auto big = read_file(p, 4999);
  ASSERT_FALSE(big.ok());
  EXPECT_NE(big.error().find("too large"), std::string::npos);
  EXPECT_FALSE(read_file(dir / "nope", 10).ok());
  EXPECT_FALSE(read_file(dir, 10).ok());
  auto fifo = dir / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(read_file(fifo, 10).ok());  // refused, not waited on

  // The outer result reports failure and the inner optional reports absence, so a missing file is
  // a success without a value, while a file over the cap is still an error.
  auto missing = read_file_if_exists(dir / "nope", 10);
  ASSERT_TRUE(missing.ok());
  EXPECT_FALSE(missing->has_value());
  auto present = read_file_if_exists(p, 10000);
  ASSERT_TRUE(present.ok());
  EXPECT_EQ(present->value().size(), 5000u);
  EXPECT_FALSE(read_file_if_exists(p, 10).ok());
}

TEST_F(FsTest, ReadFileCapsFilesWhoseSizeIsNotKnownUpFront) {
  // /proc files report size 0 but have content: the cap must still hold.
  auto r = read_file("/proc/self/status", 1 << 20);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_GT(r->size(), 0u);
  // The reported size of 0 is under this cap, so the refusal has to come from the bytes really
  // read.
  EXPECT_FALSE(read_file("/proc/self/status", 8).ok());
}

}  // namespace
}  // namespace quav
