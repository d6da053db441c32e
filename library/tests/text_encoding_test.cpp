// The encoding guess on real samples, each made by converting UTF-8 text with the system's iconv.
#include "library/text_encoding.hpp"

#include <iconv.h>

#include <gtest/gtest.h>

#include <string>

namespace quav::library {
namespace {

std::string converted(const std::string& utf8, const char* to) {
  iconv_t cd = iconv_open(to, "UTF-8");
  EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1)) << to;
  std::string in = utf8;
  std::string out(in.size() * 4 + 16, '\0');
  char* src = in.data();
  char* dst = out.data();
  std::size_t left = in.size(), room = out.size();
  EXPECT_NE(iconv(cd, &src, &left, &dst, &room), static_cast<std::size_t>(-1)) << to;
  iconv(cd, nullptr, nullptr, &dst, &room);  // the closing shift back to ASCII, where one is needed
  iconv_close(cd);
  out.resize(out.size() - room);
  return out;
}

std::string repeated(const std::string& line, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += (i ? "\n" : "") + line;
  return out;
}

TEST(TextEncoding, RealSamplesAreNamedAsTheWebViewKnowsThem) {
  struct Case {
    std::string text;
    const char* encoding;
    std::string answer;
  } cases[] = {
      {"Группа крови на рукаве, мой порядковый номер на рукаве. Пожелай мне удачи в бою", "WINDOWS-1251",
       "windows-1251"},
      {"Группа крови на рукаве, мой порядковый номер на рукаве. Пожелай мне удачи в бою", "KOI8-R", "KOI8-R"},
      {"Élégie pour guitare: où est passé le thème? Déjà vu, très français, à côté de la fenêtre", "WINDOWS-1252",
       "windows-1252"},
      {"日本語のギターの曲です。東京の夜、雨の中を歩いている。", "SHIFT_JIS", "Shift_JIS"},
      {"日本語のギターの曲です。東京の夜、雨の中を歩いている。", "ISO-2022-JP", "ISO-2022-JP"},
      {"吉他谱，月亮代表我的心，你问我爱你有多深，我爱你有几分", "GB18030", "GBK"},
      {"吉他譜，月亮代表我的心，你問我愛你有多深，我愛你有幾分", "BIG5", "Big5"},
      {"기타 악보입니다. 아리랑 아리랑 아라리요, 아리랑 고개로 넘어간다", "EUC-KR", "EUC-KR"},
      // The detector names the ISO code page for these; the web view decodes those names too.
      {"Ωραία μουσική για κιθάρα, το τραγούδι της θάλασσας και του ήλιου", "ISO-8859-7", "ISO-8859-7"},
      {"שיר לגיטרה, ירושלים של זהב ושל נחושת ושל אור", "WINDOWS-1255", "windows-1255"},
  };
  for (const auto& c : cases) {
    const auto sample = converted(repeated(c.text, 4), c.encoding);
    EXPECT_EQ(guess_text_encoding(sample), c.answer) << c.encoding;
  }
}

TEST(TextEncoding, ValidUtf8WinsOverTheDetector) {
  // UTF-8 text that was once read as windows-1252 and stored again: still valid UTF-8.
  const std::string mojibake = converted("Ã©lÃ¨ve Ã  cÃ´tÃ©", "WINDOWS-1252");
  ASSERT_NE(mojibake, converted("élève à côté", "WINDOWS-1252"));
  struct Case {
    std::string sample, answer;
  } cases[] = {
      {"", "UTF-8"},
      {"Plain ASCII letters", "UTF-8"},
      {"Déjà vu – ☃", "UTF-8"},
      {converted("Ã©lÃ¨ve Ã  cÃ´tÃ©", "UTF-8"), "UTF-8"},
      {"\x1b(B only an escape to ASCII", "ISO-2022-JP"},
      {"\x1b[31m a terminal colour", "UTF-8"},  // an escape, but none of ISO-2022-JP's
      {"\xff\xfe\xfd\xfc", "windows-1252"},     // nothing the detector can name
  };
  for (const auto& c : cases) EXPECT_EQ(guess_text_encoding(c.sample), c.answer) << c.sample;
}

TEST(TextEncoding, TheDetectorSeesOnlyTheFirst64KiB) {
  // Cyrillic up to the cap, then a long run of bytes that alone would read as something else:
  // the answer is that of the first 65,536 bytes.
  std::string sample =
      converted(repeated("Пожелай мне удачи в бою, пожелай мне не остаться в этой траве", 2000), "WINDOWS-1251");
  ASSERT_GT(sample.size(), kMaxEncodingSample);
  const auto head = guess_text_encoding(sample.substr(0, kMaxEncodingSample));
  sample += std::string(1 << 20, '\xA4');
  EXPECT_EQ(guess_text_encoding(sample), head);
  EXPECT_EQ(head, "windows-1251");
}

}  // namespace
}  // namespace quav::library
