/*
 * Checks the parts behind the sound caches: the hash, the reading of an owner's name, the stamps,
 * the lookups and the pruning. The Stamps fixture writes one pack and gives its files a fixed
 * time, so a test can change one file's metadata, put it back and compare stamps. Lookups are then
 * tried with equal and altered stamps. The pruning test needs no files and depends on the order of
 * its calls, as an owner's last list still counts when another owner prunes.
 */
#include "packs/sounds.hpp"

#include <gtest/gtest.h>
#include <sys/time.h>

#include "packs/siphash.hpp"
#include "packs/tests/fixtures.hpp"

namespace quav::packs {
namespace {

using testing::PackFolder;

TEST(SipHash, MatchesTheReferenceVectors) {
  // Fifteen bytes are one whole 8-byte word and 7 left over, so the padded last word is tested
  // too.
  std::string fifteen;
  for (int i = 0; i < 15; ++i) fifteen += static_cast<char>(i);
  // SipHash-2-4 of the paper's key 00..0f over the bytes 00..0e.
  SipHasher h24(0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL, 2, 4);
  h24.write(fifteen);
  EXPECT_EQ(h24.finish(), 0xa129ca6149be45e5ULL);
  // SipHash-1-3 with both keys 0, as the hash of Python 3.11 (its siphash13) gives for these bytes.
  SipHasher h13 = sip13();
  h13.write(fifteen);
  EXPECT_EQ(h13.finish(), 0xf30eb725bb91c9eaULL);
  std::string sixty_four;
  for (int i = 0; i < 64; ++i) sixty_four += static_cast<char>(i);
  SipHasher split = sip13();
  // The cut falls inside a word: 13 bytes are one word and 5 over, which must wait for the first 3
  // bytes of the next write.
  split.write(sixty_four.substr(0, 13));
  split.write(sixty_four.substr(13));
  EXPECT_EQ(split.finish(), 0x75e05fd5bbc870c6ULL);
}

TEST(SoundOwner, ReadsTheTwoOwnersAndNone) {
  EXPECT_EQ(*sound_owner(std::nullopt), SoundOwner::None);
  EXPECT_EQ(*sound_owner("tab"), SoundOwner::Tab);
  EXPECT_EQ(*sound_owner("reference"), SoundOwner::Reference);
  // Matching is case-sensitive, so `Tab` is an error, while an absent name is a valid None.
  EXPECT_EQ(sound_owner("Tab").error(), "unknown variant `Tab`, expected `tab` or `reference`");
}

// Sets access and modification time alike, with 0 microseconds, so the same argument restores the
// same time. A failed ASSERT leaves only this helper, not its caller.
void touch(const std::filesystem::path& p, long seconds) {
  const struct timeval times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(utimes(p.c_str(), times), 0);
}

class Stamps : public ::testing::Test {
 protected:
  test_support::TempDir dir;
  std::filesystem::path shipped = dir / "shipped";
  std::optional<CacheStamp> stamp() { return instrument_cache_key(list_packs(shipped, std::nullopt), "p", "gtr"); }
  void SetUp() override {
    PackFolder p(shipped / "P");
    p.manifest(testing::one_instrument("p"))
        .file("inst.sfz", "#include inc.sfz\n<region> sample=a.wav\n")
        .file("inc.sfz", "")
        .wav("a.wav");
    for (const char* f : {"pack.json", "inst.sfz", "inc.sfz", "a.wav"}) touch(shipped / "P" / f, 1'700'000'000);
  }
};

TEST_F(Stamps, FollowTheMetadataOfEveryFileOfTheInstrumentAndOfTheManifest) {
  const auto first = stamp();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->folder, shipped / "P");
  EXPECT_EQ(first->version, "1.0");
  EXPECT_EQ(stamp(), first);  // nothing changed
  for (const char* f : {"a.wav", "inc.sfz", "inst.sfz", "pack.json"}) {
    // One file at a time gets a new time and keeps its size, so each is shown to count by itself.
    touch(shipped / "P" / f, 1'700'000'100);
    const auto touched = stamp();
    ASSERT_TRUE(touched) << f;
    EXPECT_NE(touched->stamp, first->stamp) << f;
    touch(shipped / "P" / f, 1'700'000'000);
    EXPECT_EQ(stamp(), first) << f;
  }
  // The same size and time is the same stamp, even with other bytes.
  testing::write_file(shipped / "P" / "a.wav", testing::ramp_wav(100, 5));
  touch(shipped / "P" / "a.wav", 1'700'000'000);
  EXPECT_EQ(stamp(), first);
  EXPECT_FALSE(instrument_cache_key(list_packs(shipped, std::nullopt), "p", "other"));
  EXPECT_FALSE(instrument_cache_key(list_packs(shipped, std::nullopt), "q", "gtr"));
}

TEST_F(Stamps, AFileGoneAfterTheListingCountsAsTwoZeros) {
  const auto packs = list_packs(shipped, std::nullopt);
  const auto before = instrument_cache_key(packs, "p", "gtr");
  // The listing is from before the removal, so the second key must look at the disk again. The
  // file was written empty, so its size alone could not show that it is gone.
  std::filesystem::remove(shipped / "P" / "inc.sfz");
  const auto after = instrument_cache_key(packs, "p", "gtr");
  ASSERT_TRUE(before && after);
  EXPECT_NE(before->stamp, after->stamp);
}

TEST_F(Stamps, ACachedSoundIsAHitOnlyUnderItsOwnStamp) {
  InstrumentCache cache;
  const SoundKey key{"p", "gtr"};
  const auto s = stamp();
  auto inst = empty_instrument();
  EXPECT_EQ(cached_instrument(cache, key, s), nullptr);
  store_instrument(cache, key, std::nullopt, inst);  // without a stamp nothing is kept
  EXPECT_TRUE(cache.lock()->empty());
  store_instrument(cache, key, s, inst);
  EXPECT_EQ(cached_instrument(cache, key, s), inst);
  EXPECT_EQ(cached_instrument(cache, key, std::nullopt), nullptr);
  // One field differs at a time, so version and folder are each shown to be compared.
  auto other_version = *s;
  other_version.version = "1.1";
  EXPECT_EQ(cached_instrument(cache, key, other_version), nullptr);
  auto moved = *s;
  moved.folder = dir / "elsewhere";
  EXPECT_EQ(cached_instrument(cache, key, moved), nullptr);
  EXPECT_EQ(cache.lock()->size(), 1u);  // a miss leaves the cache alone
}

TEST(PruneSounds, KeepsWhatAnyOwnerStillUsesAndNeverTheKitCache) {
  Sounds sounds(std::nullopt, std::nullopt);
  const CacheStamp s{"/p", "1", 1};
  for (const char* id : {"a", "b", "c"}) store_instrument(sounds.instrument_cache, {"p", id}, s, empty_instrument());
  store_instrument(sounds.kit_cache, {"p", "kit"}, s, empty_instrument());
  store_tone(sounds.tone_cache, {"p", "t"}, s, std::make_shared<const LoadedTone>());
  // Only b has an owner now, so a, c and the tone go.
  prune_sounds(sounds, SoundOwner::Reference, {{{"p", "b"}}, {}});
  EXPECT_EQ(sounds.instrument_cache.lock()->size(), 1u);
  EXPECT_TRUE(sounds.tone_cache.lock()->empty());
  store_instrument(sounds.instrument_cache, {"p", "a"}, s, empty_instrument());
  store_tone(sounds.tone_cache, {"p", "t"}, s, std::make_shared<const LoadedTone>());
  // Reference's b from the earlier call still counts, so a and b stay; a named twice counts once.
  prune_sounds(sounds, SoundOwner::Tab, {{{"p", "a"}, {"p", "a"}}, {{"p", "t"}}});
  EXPECT_EQ(sounds.instrument_cache.lock()->size(), 2u);
  EXPECT_EQ(sounds.tone_cache.lock()->size(), 1u);
  // The empty list gives up Tab's a and t, but not Reference's b.
  prune_sounds(sounds, SoundOwner::Tab, {});
  EXPECT_EQ(sounds.instrument_cache.lock()->size(), 1u);
  EXPECT_TRUE(sounds.instrument_cache.lock()->contains({"p", "b"}));
  EXPECT_TRUE(sounds.tone_cache.lock()->empty());
  EXPECT_EQ(sounds.kit_cache.lock()->size(), 1u);
  EXPECT_EQ(next_load_generation(sounds), 1u);
  EXPECT_EQ(next_load_generation(sounds), 2u);
}

}  // namespace
}  // namespace quav::packs
