/*
 * Reads minisign keys and signatures and checks a file against them as a stream, using libsodium.
 * The readers turn text into fixed-size fields and check form only; StreamVerifier does the
 * cryptographic part through begin, any number of update calls and one finish. The version in the
 * trusted comment means something only after finish has succeeded, so check_signed_version belongs
 * after it.
 */
#include "updates/minisign.hpp"

#include <sodium.h>

#include <cstring>
#include <mutex>

#include "base/utf8.hpp"
#include "updates/semver.hpp"

namespace quav::updates {

namespace {

constexpr std::string_view kNotMinisign = "the key or the signature is not in minisign form";
constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

// sodium_init must succeed before other libsodium calls. It runs once even with several threads,
// and its outcome is kept, so a failure lasts for the life of the process.
bool sodium_ready() {
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] { ready = sodium_init() >= 0; });
  return ready;
}

// Answers -1 for "=" as well; decode_base64 deals with padding before it asks here.
int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// The lines of a text; a final line end is allowed, carriage returns before it are dropped.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    // A final line end leaves the text empty and adds no line, while an empty line in the middle
    // is kept: the callers count lines, so it makes them refuse the text.
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

template <std::size_t N>
void copy_bytes(std::array<std::uint8_t, N>& to, std::string_view from) {
  // Reads N bytes without looking at the length of the source, so callers must have checked it
  // first.
  std::memcpy(to.data(), from.data(), N);
}

Result<std::string> decode_utf8_base64(std::string_view base64) {
  auto bytes = decode_base64(base64);
  if (!bytes) return err(std::move(bytes).error());
  if (!is_valid_utf8(*bytes)) return err("the decoded text is not UTF-8");
  return std::move(*bytes);
}

}  // namespace

// Strict decoding: line breaks and spaces are refused, and each byte string has just one accepted
// text. An empty text decodes to no bytes.
Result<std::string> decode_base64(std::string_view text) {
  if (text.size() % 4 != 0) return err("the text is not base64: its length is not a multiple of four");
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    int v[4];
    int pad = 0;
    for (int j = 0; j < 4; ++j) {
      char c = text[i + j];
      if (c == '=') {
        // Padding only at the very end, and at most two.
        if (i + 4 != text.size() || j < 2) return err("the text is not base64: misplaced padding");
        ++pad;
        v[j] = 0;
      } else {
        if (pad) return err("the text is not base64: misplaced padding");
        v[j] = base64_value(c);
        if (v[j] < 0) return err("the text is not base64: it holds a character outside the alphabet");
      }
    }
    // Four 6-bit values make 24 bits, three bytes. "TQ==" gives 19 and 16, so n is 0x4D0000 and
    // the one byte is "M". "TR==" gives 0x4D1000, whose leftover bits are not zero, and is refused
    // below.
    const std::uint32_t n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    // Canonical form: the bits the padding leaves over are zero.
    if ((pad == 1 && (n & 0xff)) || (pad == 2 && (n & 0xffff))) return err("the text is not base64: not canonical");
    out.push_back(static_cast<char>(n >> 16));
    if (pad < 2) out.push_back(static_cast<char>((n >> 8) & 0xff));
    if (pad < 1) out.push_back(static_cast<char>(n & 0xff));
  }
  return out;
}

std::string encode_base64(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    // The cast to an unsigned byte stops values from 0x80 up from being sign-extended over the
    // other bits. Bytes missing at the end count as zero, and their characters are replaced by
    // "=".
    std::uint32_t n = static_cast<std::uint8_t>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) n |= static_cast<std::uint8_t>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) n |= static_cast<std::uint8_t>(bytes[i + 2]);
    out.push_back(kAlphabet[(n >> 18) & 63]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
    out.push_back(i + 1 < bytes.size() ? kAlphabet[(n >> 6) & 63] : '=');
    out.push_back(i + 2 < bytes.size() ? kAlphabet[n & 63] : '=');
  }
  return out;
}

Result<PublicKey> read_public_key(std::string_view text) {
  auto lines = lines_of(text);
  // The untrusted comment is optional in a key text; the key line is the last one.
  if (lines.empty() || lines.size() > 2 || (lines.size() == 2 && !lines[0].starts_with(kUntrusted)))
    return err(std::string(kNotMinisign));
  auto raw = decode_base64(lines.back());
  // 42 bytes: 2 for the algorithm, 8 for the key id and 32 for the Ed25519 key. This check is what
  // makes the fixed offsets below valid.
  if (!raw || raw->size() != 42) return err(std::string(kNotMinisign));
  if (raw->substr(0, 2) != "Ed") return err("the key names an unknown algorithm");
  PublicKey key;
  copy_bytes(key.key_id, std::string_view(*raw).substr(2, 8));
  copy_bytes(key.key, std::string_view(*raw).substr(10, 32));
  return key;
}

Result<Signature> read_signature(std::string_view text) {
  auto lines = lines_of(text);
  if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted))
    return err(std::string(kNotMinisign));
  auto raw = decode_base64(lines[1]);
  auto global = decode_base64(lines[3]);
  // The signature line holds 2 + 8 + 64 = 74 bytes, algorithm, key id and signature; the global
  // signature is 64 bytes alone.
  if (!raw || raw->size() != 74 || !global || global->size() != 64) return err(std::string(kNotMinisign));
  Signature s;
  const std::string_view algorithm = std::string_view(*raw).substr(0, 2);
  // The case of one letter decides: "ED" signs a hash of the file, "Ed" the file itself. Both are
  // read here, and begin refuses the second.
  if (algorithm == "ED") {
    s.prehashed = true;
  } else if (algorithm == "Ed") {
    s.prehashed = false;
  } else {
    return err("the signature names an unknown algorithm");
  }
  copy_bytes(s.key_id, std::string_view(*raw).substr(2, 8));
  copy_bytes(s.signature, std::string_view(*raw).substr(10, 64));
  // Kept without its prefix, since the global signature covers only the text after it.
  s.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  copy_bytes(s.global_signature, *global);
  return s;
}

Result<PublicKey> read_public_key_base64(std::string_view base64) {
  auto text = decode_utf8_base64(base64);
  if (!text) return err(std::move(text).error());
  return read_public_key(*text);
}

Result<Signature> read_signature_base64(std::string_view base64) {
  auto text = decode_utf8_base64(base64);
  if (!text) return err(std::move(text).error());
  return read_signature(*text);
}

struct StreamVerifier::State {
  crypto_generichash_state hash;
};

Result<std::unique_ptr<StreamVerifier>> StreamVerifier::begin(const PublicKey& key, const Signature& signature) {
  if (!sodium_ready()) return err("the signature check could not be set up");
  // The id only tells which key was meant and gives a clearer error early; the proof comes from
  // the signatures checked in finish.
  if (key.key_id != signature.key_id) return err("the signature was made with another key");
  // The legacy kind signs the whole file, which a stream check cannot do without holding it.
  if (!signature.prehashed) return err("the signature is of the legacy kind, which is refused");
  auto v = std::unique_ptr<StreamVerifier>(new StreamVerifier());
  v->key_ = key;
  v->signature_ = signature;
  v->state_ = std::make_unique<State>();
  // An unkeyed BLAKE2b hash of 64 bytes. The length is part of the hash's setup, so finish must
  // ask for the same one.
  crypto_generichash_init(&v->state_->hash, nullptr, 0, crypto_generichash_BYTES_MAX);
  return v;
}

// Defined here because State is complete at this point, which destroying state_ needs.
StreamVerifier::~StreamVerifier() = default;

// Only the sequence of bytes counts, so the sizes of the pieces may vary freely.
void StreamVerifier::update(std::span<const std::uint8_t> bytes) {
  crypto_generichash_update(&state_->hash, bytes.data(), bytes.size());
}

// Ends the hash, so it may be called only once and no update may follow.
Status StreamVerifier::finish() {
  unsigned char digest[crypto_generichash_BYTES_MAX];
  crypto_generichash_final(&state_->hash, digest, sizeof digest);
  if (crypto_sign_verify_detached(signature_.signature.data(), digest, sizeof digest, key_.key.data()) != 0)
    return err("the signature does not match the file");
  // The second signature covers the 64 bytes of the first followed by the trusted comment, which
  // ties the two together. With the comment "version:1.4.0", 13 characters, 77 bytes are checked.
  std::string global(reinterpret_cast<const char*>(signature_.signature.data()), signature_.signature.size());
  global += signature_.trusted_comment;
  if (crypto_sign_verify_detached(signature_.global_signature.data(),
                                  reinterpret_cast<const unsigned char*>(global.data()), global.size(),
                                  key_.key.data()) != 0)
    return err("the signature's trusted comment does not match it");
  return {};
}

std::optional<std::string> signed_version(std::string_view trusted_comment) {
  std::size_t start = 0;
  // The bound includes the size itself, as a tab at the very end puts start there and substr still
  // accepts it. In "timestamp:1\tversion:1.4.0" the second piece starts at 12 and gives "1.4.0";
  // the first matching piece wins.
  while (start <= trusted_comment.size()) {
    auto tab = trusted_comment.find('\t', start);
    std::string_view piece =
        trusted_comment.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start);
    if (piece.starts_with("version:")) return std::string(piece.substr(8));
    if (tab == std::string_view::npos) break;
    start = tab + 1;
  }
  return std::nullopt;
}

Status check_signed_version(std::string_view trusted_comment, std::string_view expected, bool require) {
  auto version = signed_version(trusted_comment);
  if (!version) {
    // Without `require` only a missing version is forgiven; one that is named must still match.
    if (require) return err("the signature names no version");
    return {};
  }
  auto a = parse_semver(*version);
  auto b = parse_semver(expected);
  // Compares parsed versions, not text, and refuses if either cannot be parsed. A genuine
  // signature made for 1.3.0 therefore does not pass when 1.4.0 is expected.
  if (!a || !b || !(*a == *b)) return err("it was signed for " + *version + ", not " + std::string(expected));
  return {};
}

}  // namespace quav::updates
