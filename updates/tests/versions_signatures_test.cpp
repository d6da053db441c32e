// Versions and minisign signatures: the orderings the kept update and the notes rely on, and the
// signature faults that must be told apart.
#include <gtest/gtest.h>

#include "updates/minisign.hpp"
#include "updates/semver.hpp"
#include "updates/test_support/signing.hpp"

namespace quav::updates {
namespace {

using test_support::make_key;
using test_support::sign_text;

// Both texts must parse, as the results are dereferenced unchecked. The table expects exactly -1,
// 0 or 1, not just a sign.
int cmp(const char* a, const char* b) { return compare_semver(*parse_semver(a), *parse_semver(b)); }

TEST(SemVer, Precedence) {
  // Numeric parts compare as numbers, so beta.11 is above beta.2 and 1.10.0 above 1.9.0. The last
  // two rows go beyond SemVer's own precedence, which ignores build metadata: here it breaks ties,
  // and having some ranks above having none.
  struct Case {
    const char *a, *b;
    int want;
  } cases[] = {
      {"1.2.1", "1.2.0", 1},
      {"1.2.0-beta.1", "1.2.0", -1},
      {"1.2.0", "1.2.0", 0},
      {"1.10.0", "1.9.0", 1},
      {"1.0.0-alpha", "1.0.0-alpha.1", -1},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1},
      {"1.0.0-beta.11", "1.0.0-beta.2", 1},
      {"1.5.0-beta.2", "1.5.0", -1},
      {"1.0.0+b", "1.0.0+a", 1},
      {"1.0.0+a", "1.0.0", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(cmp(c.a, c.b), c.want) << c.a << " vs " << c.b;
}

TEST(SemVer, RefusesMalformedTexts) {
  for (const char* bad : {"", "1.2", "v1.2.3", "01.2.3", "1.2.3-", "1.2.3-01", "1.2.3+", "1.2.3.4", "1..3", "a.b.c"})
    EXPECT_FALSE(parse_semver(bad)) << bad;
  EXPECT_TRUE(parse_semver("1.5.0-beta.2+exp.sha.5114f85"));
}

TEST(Base64, DecodesOnlyCanonicalText) {
  EXPECT_EQ(*decode_base64("aGVsbG8="), "hello");
  // The length is given because the text starts with a zero byte.
  EXPECT_EQ(*decode_base64(encode_base64(std::string("\0\xff\x10", 3))), std::string("\0\xff\x10", 3));
  // "aGVsbG9=" differs from the good text in one character: 8 has the value 60, binary 111100, and
  // 9 has 61, binary 111101. The last two bits there carry no data and must be zero.
  for (const char* bad : {"aGVsbG8", "aGVsbG9=", "aGV=bG8=", "aGVsbG8*", "a==="})
    EXPECT_FALSE(decode_base64(bad)) << bad;
}

struct Signed {
  test_support::TestKey key = make_key();
  std::string file = "the new executable's bytes";
};

// Takes the path of a download: read the signature, begin with the key, feed the bytes, finish. A
// fault in reading, beginning or finishing comes back as the same kind of error, so the tests can
// compare texts without knowing which step found it.
Status verify(const PublicKey& key, const std::string& signature_text, const std::string& file) {
  auto sig = read_signature(signature_text);
  if (!sig) return err(sig.error());
  auto v = StreamVerifier::begin(key, *sig);
  if (!v) return err(v.error());
  // Fed in uneven pieces, as a download arrives.
  for (std::size_t at = 0; at < file.size(); at += 7) (*v)->update(std::string_view(file).substr(at, 7));
  return (*v)->finish();
}

TEST(Minisign, VerifiesAPrehashedSignatureAndTellsEachFaultApart) {
  Signed s;
  auto key = read_public_key(s.key.public_text);
  ASSERT_TRUE(key) << key.error();
  const std::string good = sign_text(s.key, s.file);
  EXPECT_TRUE(verify(*key, good, s.file));

  EXPECT_EQ(verify(*key, good, s.file + "!").error(), "the signature does not match the file");
  auto other = read_public_key(make_key().public_text);
  EXPECT_EQ(verify(*other, good, s.file).error(), "the signature was made with another key");
  EXPECT_EQ(verify(*key, sign_text(s.key, s.file, {.legacy = true}), s.file).error(),
            "the signature is of the legacy kind, which is refused");

  // A changed trusted comment breaks the global signature, so a signed version can't be swapped.
  std::string forged = good;
  // Both texts are 13 characters long, so nothing but the comment's wording changes. If the first
  // were not found, replace would throw.
  forged.replace(forged.find("file:quavelin"), 13, "file:somethin");
  EXPECT_EQ(verify(*key, forged, s.file).error(), "the signature's trusted comment does not match it");

  EXPECT_EQ(read_signature("not a signature").error(), "the key or the signature is not in minisign form");
  EXPECT_FALSE(read_public_key_base64("////"));
}

// The last argument says whether a version has to be named. The comparison takes in build
// metadata, so a signature for 1.3.0+b does not pass for 1.3.0.
TEST(Minisign, SignedVersion) {
  const char* three = "timestamp:1700000000\tfile:quavelin\tversion:1.3.0";
  EXPECT_TRUE(check_signed_version(three, "1.3.0", true));
  EXPECT_EQ(check_signed_version(three, "1.3.1", true).error(), "it was signed for 1.3.0, not 1.3.1");
  EXPECT_EQ(check_signed_version("timestamp:1\tversion:1.3.0+b", "1.3.0", true).error(),
            "it was signed for 1.3.0+b, not 1.3.0");
  EXPECT_TRUE(check_signed_version("timestamp:1\tfile:x", "1.3.0", false));
  EXPECT_EQ(check_signed_version("timestamp:1\tfile:x", "1.3.0", true).error(), "the signature names no version");
}

}  // namespace
}  // namespace quav::updates
