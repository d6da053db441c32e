/*
 * Expands SFZ texts and compares the outcome with the exact expected text or error, covering
 * comments, #define substitution, #include files and the limits on nesting, file count and length.
 * Expand sets up a pack in a temporary folder: a test writes its included files with file, then
 * passes the main text to ok or fails, which run the preprocessor and return the text or the
 * message. The list of included files is read back from the context and the text from the
 * expansion, so cases that must not affect each other use a fresh Expand. The last test drives
 * SfzDefines directly.
 */
#include "packs/sfz/preprocessor.hpp"

#include <gtest/gtest.h>

#include "packs/tests/fixtures.hpp"

namespace quav::packs {
namespace {

using testing::write_file;

// Expands `text` as the SFZ file "kits/rock/main.sfz" of a pack in `dir`.
struct Expand {
  // root takes its path from dir and context points at root, so these members must stay in this
  // order.
  test_support::TempDir dir;
  PackRoot root{dir.path()};
  SfzIncludeContext context{{}, &root, "kits/rock"};
  SfzExpansion expansion;

  // Paths here start at the pack's root, so tests write kits/rock/a.sfz for a file that an
  // #include line calls a.sfz.
  void file(const std::string& relative, const std::string& text) { write_file(dir / relative, text); }
  Status run(const std::string& text) { return preprocess_sfz(text, context, expansion, 0); }
  std::string ok(const std::string& text) {
    auto st = run(text);
    EXPECT_TRUE(st.ok()) << st.error();
    return expansion.text;
  }
  // An unexpected success returns an empty string, so the caller's comparison with a message fails
  // as well.
  std::string fails(const std::string& text) {
    auto st = run(text);
    EXPECT_FALSE(st.ok()) << "expanded to: " << expansion.text;
    return st.ok() ? "" : st.error();
  }
};

TEST(SfzPreprocessor, CommentsGoButKeepTheirLinesAndNoQuotingProtectsAValue) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"sample=a//b.wav\nkey=1", "sample=a\nkey=1\n"},
      {"a /* one\ntwo */ b\nc", "a \n b\nc\n"},
      {"a /*/ still comment */ b", "a  b\n"},
      {"a /* never closed\nb\nc", "a \n\n"},
      {"a // no line feed after", "a \n"},
      {"x / y", "x / y\n"},
      {"a\r\nb\r\n", "a\nb\n"},
      {"a\rb\n", "a\rb\n"},
      {"\xEF\xBB\xBF<region>", "<region>\n"},
      {"", ""},
      {"\n", "\n"},
      {"// only\n/* comments */", "\n"},                           // its line feeds stay, as empty lines
      {"#DEFINE $x 1\n#Include y", "#DEFINE $x 1\n#Include y\n"},  // directives are case-sensitive
  };
  for (const Case& c : cases) {
    Expand e;
    EXPECT_EQ(e.ok(c.in), c.out) << c.in;
  }
}

TEST(SfzPreprocessor, DefinesSubstituteLongestNameFirstFromTheLineAfterThem) {
  Expand e;
  // The first $A comes before its definition and stays as written. $AB is matched before $A,
  // giving 2 and not 1B, and after $A is redefined as 3, $A$AB becomes 32. Inner spaces of a value
  // are kept, a name without a value stands for nothing, and #define needs no space before the
  // dollar sign.
  EXPECT_EQ(e.ok("key=$A\n  #define $A 1\n#define $AB 2\nv=$AB $A\n#define $A 3\nw=$A$AB\n#define $V a  b\n"
                 "s=$V\n#define $gone\nx$gone.wav\n#define$tight 7\nt=$tight\n"),
            "key=$A\nv=2 1\nw=32\ns=a  b\nx.wav\nt=7\n");
}

TEST(SfzPreprocessor, ADefineValueMayHoldShorterNamesButNotItsOwnOrLongerOnes) {
  Expand e;
  // $LONG becomes $B-$LONG, and then only the shorter $B is replaced. Not looking at $LONG again
  // is what keeps a self-referring define from expanding forever.
  EXPECT_EQ(e.ok("#define $B x\n#define $LONG $B-$LONG\n$LONG\n"), "x-$LONG\n");
}

TEST(SfzPreprocessor, IncludesReadRelativeToTheInstrumentsFolderAndAreListedAsWritten) {
  Expand f;
  // The nested path is resolved from kits/rock, not from the common folder that holds this file.
  // The byte order mark must go, or the line would not start with #define.
  f.file("kits/rock/common/ctl.sfz", "\xEF\xBB\xBF#define $K 36\n#include \"sub\\deep.sfz\"\nctl\r\n");
  f.file("kits/rock/sub/deep.sfz", "deep=$K");
  // $K is defined inside the included file, yet it holds in the deeper file and in the main text
  // after the include. Paths may be doubly quoted or bare.
  EXPECT_EQ(f.ok("#include \"\"common\\ctl.sfz\"\"\nafter=$K\n#include common/ctl.sfz\n"),
            "deep=36\nctl\nafter=36\ndeep=36\nctl\n");
  // Files are listed in the order they are reached, with repeats kept and backslashes turned into
  // slashes.
  EXPECT_EQ(f.context.included,
            (std::vector<std::string>{"common/ctl.sfz", "sub/deep.sfz", "common/ctl.sfz", "sub/deep.sfz"}));
}

TEST(SfzPreprocessor, FailuresNameTheirCause) {
  struct Case {
    std::string text, error;
  };
  // The #define messages quote the line without its outer spaces. From kits/rock, three steps up
  // lead one folder above the pack's root, hence the refusal.
  const Case cases[] = {
      {"#define", "#define needs a $name: #define"},
      {"  #define   ", "#define needs a $name: #define"},
      {"#define name 1", "#define needs a $name: #define name 1"},
      {"#include \"nowhere.sfz\"", "#include \"nowhere.sfz\": No such file or directory"},
      {"#include ../../../x.sfz", "#include \"../../../x.sfz\": Outside the pack: ../../../x.sfz"},
      {"#include /etc/passwd", "#include \"/etc/passwd\": Outside the pack: /etc/passwd"},
  };
  for (const Case& c : cases) {
    Expand e;
    EXPECT_EQ(e.fails(c.text), c.error) << c.text;
  }
  Expand listed;
  (void)listed.fails("#include \"nowhere.sfz\"");
  // A file is listed before it is opened, so one that cannot be read still appears.
  EXPECT_EQ(listed.context.included, std::vector<std::string>{"nowhere.sfz"});
}

TEST(SfzPreprocessor, IncludeLoopsStopAtSixteenLevels) {
  Expand self;
  self.file("kits/rock/self.sfz", "#include self.sfz\n");
  EXPECT_EQ(self.fails("#include self.sfz"), "#include nested too deep (a file including itself?)");
  // Sixteen nested files are entered, and the seventeenth is listed before it is refused.
  EXPECT_EQ(self.context.included.size(), 17u);
  Expand pair;
  pair.file("kits/rock/a.sfz", "#include b.sfz\n");
  pair.file("kits/rock/b.sfz", "#include a.sfz\n");
  EXPECT_EQ(pair.fails("#include a.sfz"), "#include nested too deep (a file including itself?)");

  Expand deep;  // 16 levels below the top file are allowed
  // l1 to l15 each include the next file, so l16 sits at exactly the deepest level allowed.
  for (int i = 1; i < 16; ++i)
    deep.file("kits/rock/l" + std::to_string(i) + ".sfz", "#include l" + std::to_string(i + 1) + ".sfz\n");
  deep.file("kits/rock/l16.sfz", "bottom");
  EXPECT_EQ(deep.ok("#include l1.sfz"), "bottom\n");
}

TEST(SfzPreprocessor, TwoHundredFiftySixIncludesAreReadAndOneMoreIsRefused) {
  Expand e;
  e.file("kits/rock/small.sfz", "x\n");
  std::string text;
  for (int i = 0; i < 256; ++i) text += "#include small.sfz\n";
  // Each include yields two bytes, x and a line feed, so 256 of them give 512.
  EXPECT_EQ(e.ok(text).size(), 512u);
  Expand f;
  f.file("kits/rock/small.sfz", "x\n");
  EXPECT_EQ(f.fails(text + "#include small.sfz\n"), "More than 256 #include files");
}

TEST(SfzPreprocessor, ExpansionsPastSixteenMegabytesAreRefusedBeforeTheyAreBuilt) {
  Expand doubling;  // each name stands for two of the next shorter one: 512 copies of 64 KiB
  std::string text = "#define $a " + std::string(1 << 16, 'y') + "\n";
  // Ten letters stand for 2^9 = 512 copies of $a, or 32 MiB. Until $a itself is replaced the line
  // is just 1024 characters long, so that is the name the error gives.
  for (int k = 2; k <= 10; ++k)
    text += "#define $" + std::string(k, 'a') + " $" + std::string(k - 1, 'a') + "$" + std::string(k - 1, 'a') + "\n";
  EXPECT_EQ(doubling.fails(text + "$" + std::string(10, 'a') + "\n"),
            "#define $a makes the instrument longer than Quavelin reads");

  Expand lines;
  lines.file("kits/rock/mb.sfz", std::string(1 << 20, 'x') + "\n");
  std::string many;
  for (int i = 0; i < 17; ++i) many += "#include mb.sfz\n";
  EXPECT_EQ(lines.fails(many),
            "What its #include and #define lines stand for makes the instrument longer than Quavelin reads");
  // The text kept after a refusal stays within the limit too.
  EXPECT_LE(lines.expansion.text.size(), 16u << 20);

  // 15 MiB of lines, then a last line that just fits and one that does not.
  std::string fifteen;
  for (int i = 0; i < 15; ++i) fifteen += std::string((1 << 20) - 1, 'z') + "\n";
  Expand fits;
  // The last line brings the text to exactly 16 MiB. The line feed added after it is not counted
  // against the limit, hence the extra byte.
  EXPECT_EQ(fits.ok(fifteen + std::string(1 << 20, 'z')).size(), (16u << 20) + 1);
  Expand over;
  EXPECT_EQ(over.fails(fifteen + std::string((1 << 20) + 1, 'z')),
            "What its #include and #define lines stand for makes the instrument longer than Quavelin reads");
}

TEST(SfzDefines, ManyDefinesAndDollarsStayCheap) {
  SfzDefines defines;
  // Defining $n7 again below replaces its value without adding an entry, so the size stays at
  // 20000.
  for (int i = 0; i < 20000; ++i) defines.define("$n" + std::to_string(i), "v");
  defines.define("$n7", "seven");
  std::string line;
  for (int i = 0; i < 2000; ++i) line += "$n7 $zz ";
  // An empty result means that no name pushed the line past the limit given.
  EXPECT_FALSE(defines.substitute(line, 1 << 24).has_value());
  // One round of the line is "seven $zz " at ten characters, so twelve reach into the next. The
  // unknown $zz stays as written.
  EXPECT_EQ(line.substr(0, 12), "seven $zz se");
  EXPECT_EQ(defines.size(), 20000u);
}

}  // namespace
}  // namespace quav::packs
