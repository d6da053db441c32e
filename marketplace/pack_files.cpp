/*
 * Fetches the files of a pack, for listening or for adding, and the market's images. Both pack
 * routes start from the pack's content file: fetch_exercise_file serves only a file listed there,
 * and check_pack_content checks every exercise before downloading those the library lacks. Each
 * download must match the size and SHA-256 recorded in the caller's CheckedFiles. The result is a
 * complete PackToAdd or an error, and nothing is written to disk on the way.
 */
#include "marketplace/pack_files.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>

#include "library/library.hpp"

namespace quav::marketplace {

// The plain-name test comes first, so lowercase_extension is asked only about names without
// folders or control characters.
bool is_exercise_file_name(std::string_view name) {
  return is_plain_file_name(name) && library::lowercase_extension(std::filesystem::path(std::string(name)));
}

namespace {

// Control characters (C0, DEL and C1) and bytes that are not UTF-8 written out; with `quoting`,
// double quotes and backslashes too.
std::string escaped(std::string_view text, bool quoting) {
  std::string out;
  std::size_t i = 0;
  auto code = [&](std::uint32_t c) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "\\u{%x}", c);
    out += buf;
  };
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      // A whole UTF-8 sequence prints as it is, but for a C1 control; a broken byte is written by its value.
      std::size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
      // The length is tested before the following bytes are read, so a sequence cut off by the end
      // of the text is never read past it.
      bool whole = n > 0 && i + n <= text.size();
      for (std::size_t k = 1; whole && k < n; ++k) whole = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
      if (!whole) {
        code(c);
        ++i;
      } else if (c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
        code(static_cast<unsigned char>(text[i + 1]));
        i += 2;
      } else {
        out.append(text.substr(i, n));
        i += n;
      }
      continue;
    }
    ++i;
    switch (c) {
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '"':
      case '\\':
        if (quoting) out += '\\';
        out += static_cast<char>(c);
        break;
      default:
        if (c < 0x20 || c == 0x7F)
          code(c);
        else
          out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace

std::string quoted_item(std::string_view text) { return "\"" + escaped(text, true) + "\""; }

std::string escape_controls(std::string_view text) { return escaped(text, false); }

Result<std::string, FetchFailure> fetch_pack_file(const MarketFetch& fetch, const Card& card, std::string_view file,
                                                  std::uint64_t cap, FetchWhy why, const FetchProgress& progress) {
  return fetch.fetch_with_progress(pack_folder(card) + "/" + std::string(file), cap, why, progress);
}

MarketResult<std::string> fetch_exercise_file(const MarketFetch& fetch, const Card& card, std::string_view item,
                                              FetchWhy why, const FetchProgress& progress) {
  // Checked before anything is fetched. The refused name may hold control characters, hence the
  // quoting in the message.
  if (!is_exercise_file_name(item))
    return Err<MarketError>{MarketError::unreadable("not a pack's file: " + quoted_item(item))};
  // The list is read with Plain whatever the caller's reason; only the exercise file itself is
  // fetched with `why`.
  auto content = read_pack_content(fetch, card, FetchWhy::Plain);
  if (!content) return Err<MarketError>{std::move(content).error()};
  auto listed = std::find_if(content->exercises.begin(), content->exercises.end(),
                             [&](const PackExercise& e) { return e.file == item; });
  if (listed == content->exercises.end())
    return Err<MarketError>{MarketError::unreadable(card.id + ": lists no file " + std::string(item))};
  auto bytes = fetch_pack_file(fetch, card, item, kExerciseFileCap, why, progress);
  if (!bytes) return Err<MarketError>{market_error(std::move(bytes).error())};
  return std::move(*bytes);
}

// Gives 64 lowercase digits, two per byte with leading zeros kept (0x0A is "0a"), or an empty
// string when the digest fails. check_pack_content compares the text exactly, so the letter case
// matters.
std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) return {};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * length);
  for (unsigned int i = 0; i < length; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

MarketResult<PackToAdd> check_pack_content(const MarketFetch& fetch, const Card& card, std::string_view app_version,
                                           const std::set<std::string>& in_library, const Practices& practices,
                                           const CheckedFiles& checked, const FetchProgress& progress) {
  auto unreadable = [&](std::string text) { return Err<MarketError>{MarketError::unreadable(std::move(text))}; };
  if (card.kind != ContentKind::Exercises || !card.free) return unreadable(card.id + ": not a free exercise pack");
  auto app = parse_version(app_version);
  auto min = parse_version(card.min_app);
  // Numbers are compared, not text, so 1.9.0 is older than 1.10.0. A version that cannot be
  // parsed, on either side, also ends as needs_newer.
  if (!app || !min || *app < *min) return Err<MarketError>{MarketError::needs_newer()};

  auto content = read_pack_content(fetch, card, FetchWhy::Add);
  if (!content) return Err<MarketError>{std::move(content).error()};

  std::set<std::string> seen;
  // This pass covers the whole list before any exercise file is downloaded, so a bad last entry
  // costs no transfer.
  for (const auto& e : content->exercises) {
    auto refuse = [&](const char* reason) { return unreadable(card.id + ": the file " + e.file + " " + reason); };
    if (!is_plain_file_name(e.file)) return refuse("is not a file's name");
    if (!library::lowercase_extension(std::filesystem::path(e.file))) return refuse("is no Guitar Pro file");
    // The file name is the exercise's key in the pack, so it may occur only once.
    if (!seen.insert(e.file).second) return refuse("names two exercises");
    // This test and the next guarantee that practices.at and checked.at find their entry below for
    // each file the library lacks.
    if (!in_library.count(e.file) && !practices.count(e.file)) return refuse("has no settings");
    if (!in_library.count(e.file) && !checked.count(e.file)) return refuse("was not checked");
  }

  PackToAdd pack{card.id, card.title, card.version, {}, {}};
  std::uint64_t total = 0;
  for (const auto& e : content->exercises)
    if (!in_library.count(e.file)) total += checked.at(e.file).size;
  // Bytes of the files already finished; both the progress figures and the remaining budget are
  // worked out from it.
  std::uint64_t fetched = 0;
  for (const auto& e : content->exercises) {
    pack.items.push_back(e.file);
    // A file the library already has is still listed in pack.items, but gets no entry in
    // pack.files.
    if (in_library.count(e.file)) continue;
    const CheckedFile& expected = checked.at(e.file);
    // A body is capped at `left` or less, so while the fetch keeps to its cap the sum cannot pass
    // kAddBudget and this subtraction cannot wrap.
    const std::uint64_t left = kAddBudget - fetched;
    auto changed = [&] { return unreadable(card.id + ": the file " + e.file + " changed since it was checked"); };
    // Nothing past the checked size is taken in.
    auto bytes = fetch_pack_file(fetch, card, e.file, std::min(left, expected.size), FetchWhy::Add,
                                 [&](std::uint64_t received, std::uint64_t) {
                                   // Progress runs over the whole pack: with files of 300 and 200
                                   // bytes, 50 bytes into the second one it reports 350 of 500.
                                   if (progress) progress(fetched + received, total);
                                 });
    if (!bytes) {
      auto failure = std::move(bytes).error();
      // The smaller of the two limits was the cap, and this tells which one was hit. With 10 bytes
      // left and 8 expected, the file has grown; with 5 left and 8 expected, the budget has run
      // out.
      if (failure.kind == FetchFailureKind::TooLarge && expected.size <= left) return changed();
      if (failure.kind == FetchFailureKind::TooLarge)
        return unreadable(card.id + ": its files are larger than " + std::to_string(kAddBudget / kMiB) +
                          " MB together");
      return Err<MarketError>{market_error(std::move(failure))};
    }
    if (bytes->size() != expected.size || sha256_hex(*bytes) != expected.sha256) return changed();
    // The size has to be added before the bytes are moved into pack.files.
    fetched += bytes->size();
    pack.files.push_back(
        {e.file, e.name, e.instructions, e.target, e.track, e.bars, e.along, practices.at(e.file), std::move(*bytes)});
  }
  return pack;
}

// Looks only at the leading bytes, so a match does not show that the image decodes. RIFF also
// begins other formats, so WebP needs its own mark at offset 8, after the four length bytes that
// are not examined.
bool is_market_image(std::string_view b) {
  if (b.size() >= 8 && b.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8)) return true;
  if (b.size() >= 3 && b.substr(0, 3) == "\xFF\xD8\xFF") return true;
  return b.size() >= 12 && b.substr(0, 4) == "RIFF" && b.substr(8, 4) == "WEBP";
}

MarketResult<std::string> read_market_image(const MarketFetch& fetch, std::string_view name) {
  // Keeps the path within "images/": market_url alone would resolve "images/../catalogue.json" to
  // the catalogue, which still lies inside the market.
  if (!is_plain_file_name(name))
    return Err<MarketError>{MarketError::unreadable("not an image's name: " + std::string(name))};
  auto bytes = fetch.fetch("images/" + std::string(name), kImageCap, FetchWhy::Plain);
  if (!bytes) return Err<MarketError>{market_error(std::move(bytes).error())};
  if (!is_market_image(*bytes))
    return Err<MarketError>{MarketError::unreadable(std::string(name) + ": not PNG, JPEG or WebP")};
  return std::move(*bytes);
}

}  // namespace quav::marketplace
