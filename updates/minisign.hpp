#pragma once
// Our own small layer over libsodium for minisign keys and signatures: Ed25519 over the file's
// BLAKE2b-512 hash (the prehashed kind only), plus the global signature over the trusted comment.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace quav::updates {

inline constexpr std::size_t kVerifyChunk = 1 << 20;  // files are read and hashed in 1 MiB pieces

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = true;
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};
};

// Strict RFC 4648 base64 ("+", "/", "=" padding in canonical form).
Result<std::string> decode_base64(std::string_view text);
std::string encode_base64(std::string_view bytes);

// A public-key text (untrusted comment line, then the key line).
Result<PublicKey> read_public_key(std::string_view text);
// A signature text (untrusted comment, signature, trusted comment, global signature).
Result<Signature> read_signature(std::string_view text);
// Both settings and feeds carry these texts in base64; the decoded bytes must be UTF-8.
Result<PublicKey> read_public_key_base64(std::string_view base64);
Result<Signature> read_signature_base64(std::string_view base64);

// Checks one file fed in pieces against one signature.
class StreamVerifier {
 public:
  // Refuses a signature of another key, or of the legacy (whole-file) kind, before any byte is read.
  static Result<std::unique_ptr<StreamVerifier>> begin(const PublicKey& key, const Signature& signature);
  ~StreamVerifier();
  void update(std::span<const std::uint8_t> bytes);
  void update(std::string_view bytes) {
    update(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  }
  // The file's signature, then the global signature over signature and trusted comment.
  Status finish();

 private:
  StreamVerifier() = default;
  struct State;
  PublicKey key_;
  Signature signature_;
  std::unique_ptr<State> state_;
};

// The version a trusted comment names: the rest of its first tab-separated piece that begins
// with "version:"; empty when it names none.
std::optional<std::string> signed_version(std::string_view trusted_comment);
// The signed version must equal the expected one exactly (pre-release and build included); a
// comment without one passes only when `require` is false.
Status check_signed_version(std::string_view trusted_comment, std::string_view expected, bool require);

}  // namespace quav::updates
