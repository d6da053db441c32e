/*
 * Checks the two layers that keep file access inside a pack. resolve_in_pack works on text alone
 * and refuses paths that climb out; PackRoot then opens files on disk and refuses links that lead
 * outside, as well as things that are not regular files of an acceptable size. shown_name, which
 * shortens a path for messages, is tested between them.
 */
#include "packs/paths.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "packs/tests/fixtures.hpp"

namespace quav::packs {
namespace {

using testing::write_file;

TEST(ResolveInPack, NormalisesInsideThePackAndRefusesEveryWayOut) {
  struct Case {
    std::string base, text;
    std::string out;  // "!" for a refusal
  };
  // The base is the folder a path is relative to, and each ".." removes one part of base and text
  // together. From kits/rock, ../../snare.wav ends in the pack's root and is allowed; a third ".."
  // would leave it. "a/.." gives the empty path, which is the root itself. An absolute path is
  // refused even with a base.
  const Case cases[] = {
      {"", "a/../b.sfz", "b.sfz"},
      {"", "./x/./y.wav", "x/y.wav"},
      {"", "x\\y\\z.wav", "x/y/z.wav"},
      {"", "x//y.wav", "x/y.wav"},
      {"", "..", "!"},
      {"", "../b.sfz", "!"},
      {"", "/b.sfz", "!"},
      {"", "\\b.sfz", "!"},
      {"", "C:/b.sfz", "!"},
      {"", "c:b.sfz", "!"},
      {"", "\\\\server\\share\\b.wav", "!"},
      {"", "a/..", ""},
      {"", "a/C:/b.wav", "a/C:/b.wav"},  // a drive only counts at the start
      {"kits/rock", "../snare.wav", "kits/snare.wav"},
      {"kits/rock", "../../snare.wav", "snare.wav"},
      {"kits/rock", "../../../snare.wav", "!"},
      {"kits/rock", "/snare.wav", "!"},
  };
  for (const Case& c : cases) {
    auto r = resolve_in_pack(c.base, c.text);
    if (c.out == "!") {
      ASSERT_FALSE(r.ok()) << c.base << " + " << c.text;
      // The message repeats the text as it was written, backslashes included, without the base.
      EXPECT_EQ(r.error(), "Outside the pack: " + c.text);
    } else {
      ASSERT_TRUE(r.ok()) << c.base << " + " << c.text << ": " << r.error();
      EXPECT_EQ(r->generic_string(), c.out) << c.base << " + " << c.text;
    }
  }
}

TEST(ShownName, IsTheLastNameOrTheWholePath) {
  EXPECT_EQ(shown_name("samples/Kick 1.wav"), "Kick 1.wav");
  EXPECT_EQ(shown_name("a\\b.wav"), "b.wav");
  // "..", or nothing after the last slash, is no name to show, so the whole path is returned.
  EXPECT_EQ(shown_name("samples/.."), "samples/..");
  EXPECT_EQ(shown_name("x/"), "x/");
  // A byte that is not valid UTF-8 becomes U+FFFD, three bytes in UTF-8, so the name can go into a
  // message.
  EXPECT_EQ(shown_name("k\xFF.wav"), "k\xEF\xBF\xBD.wav");
}

TEST(PackRoot, ALinkThatLeadsOutOfThePackIsRefusedLikeAClimbingPath) {
  test_support::TempDir dir;
  write_file(dir / "secret.wav", "RIFF");
  write_file(dir / "pack/inside.wav", "RIFF....");
  std::filesystem::create_directories(dir / "pack/samples");
  ASSERT_EQ(symlink((dir / "secret.wav").c_str(), (dir / "pack/samples/out.wav").c_str()), 0);
  // The target is relative to the samples folder, so it leads to pack/inside.wav and may be read.
  ASSERT_EQ(symlink("../inside.wav", (dir / "pack/samples/in.wav").c_str()), 0);
  // Links to the folder that holds the pack. The path up/secret.wav has no ".." in it and names a
  // file that exists, so just following the link shows that it is outside.
  ASSERT_EQ(symlink((dir.path()).c_str(), (dir / "pack/up").c_str()), 0);
  const PackRoot root(dir / "pack");

  auto out = root.read("samples/out.wav", "samples/out.wav");
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().kind, FileError::Kind::Outside);
  EXPECT_EQ(out.error().text, "Outside the pack: samples/out.wav");
  auto through_folder = root.stat("up/secret.wav", "up/secret.wav");
  ASSERT_FALSE(through_folder.ok());
  EXPECT_EQ(through_folder.error().kind, FileError::Kind::Outside);

  auto in = root.read("samples/in.wav", "samples/in.wav");
  ASSERT_TRUE(in.ok()) << in.error().text;
  EXPECT_EQ(*in, "RIFF....");
  auto missing = root.read("samples/none.wav", "samples/none.wav");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind, FileError::Kind::NotFound);
}

TEST(PackRoot, RefusesFoldersPipesAndFilesOverTheLimitBeforeReadingThem) {
  test_support::TempDir dir;
  std::filesystem::create_directories(dir / "pack/folder");
  // A pipe with no writer, to show that the kind of file is settled before a read could wait on
  // it.
  ASSERT_EQ(mkfifo((dir / "pack/pipe.wav").c_str(), 0600), 0);
  write_file(dir / "pack/big.wav", "");
  ASSERT_EQ(truncate((dir / "pack/big.wav").c_str(), 268'435'457), 0);  // sparse: nothing is stored
  const PackRoot root(dir / "pack");

  auto folder = root.read("folder", "folder");
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error().kind, FileError::Kind::Other);
  auto pipe = root.read("pipe.wav", "pipe.wav");  // would block forever if opened for a plain read
  ASSERT_FALSE(pipe.ok());
  EXPECT_EQ(pipe.error().text, "not a regular file");
  auto big = root.read("big.wav", "big.wav");
  ASSERT_FALSE(big.ok());
  EXPECT_EQ(big.error().text, "larger than 256 MB");

  // Text files are read leniently: the stray byte is replaced and the read succeeds, where
  // pack.json with such a byte is refused.
  write_file(dir / "pack/latin1.sfz", "caf\xE9");
  EXPECT_EQ(*root.read_text("latin1.sfz", "latin1.sfz"), "caf\xEF\xBF\xBD");
}

}  // namespace
}  // namespace quav::packs
