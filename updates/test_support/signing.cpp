/*
 * Makes minisign key and signature texts with libsodium. make_key draws a fresh pair, sign_text
 * uses its secret half for both the file's signature and the global one, and sign_for_feed adds a
 * version to the trusted comment and wraps the whole text in base64.
 */
#include "updates/test_support/signing.hpp"

#include <sodium.h>

#include "updates/minisign.hpp"

namespace quav::updates::test_support {

std::string TestKey::pubkey() const { return encode_base64(public_text); }

TestKey make_key() {
  // sodium_init answers 1 when the library is already set up, so only a negative value is a
  // failure; the key then comes back with empty fields.
  if (sodium_init() < 0) return {};
  unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
  crypto_sign_keypair(pk, sk);
  TestKey key;
  key.key_id.resize(8);
  randombytes_buf(key.key_id.data(), 8);
  key.secret.assign(reinterpret_cast<char*>(sk), sizeof sk);
  // The key line encodes 42 bytes: the two letters, 8 of key id and 32 of public key.
  std::string raw = "Ed" + key.key_id + std::string(reinterpret_cast<char*>(pk), sizeof pk);
  key.public_text = "untrusted comment: test key\n" + encode_base64(raw) + "\n";
  return key;
}

std::string sign_text(const TestKey& key, std::string_view bytes, const SignOptions& options) {
  // The key must come from a make_key that succeeded, as signing reads 64 bytes from here without
  // a length.
  const auto* sk = reinterpret_cast<const unsigned char*>(key.secret.data());
  std::string message(bytes);
  if (!options.legacy) {
    // The maximum size is 64 bytes, the full BLAKE2b-512 hash that the prehashed kind signs.
    unsigned char digest[crypto_generichash_BYTES_MAX];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                       nullptr, 0);
    message.assign(reinterpret_cast<char*>(digest), sizeof digest);
  }
  unsigned char sig[crypto_sign_BYTES];
  crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(message.data()), message.size(), sk);
  std::string sig_bytes(reinterpret_cast<char*>(sig), sizeof sig);
  // The global signature covers the 64 raw signature bytes followed by the comment's text, without
  // its "trusted comment: " prefix.
  std::string global_message = sig_bytes + options.trusted_comment;
  unsigned char global[crypto_sign_BYTES];
  crypto_sign_detached(global, nullptr, reinterpret_cast<const unsigned char*>(global_message.data()),
                       global_message.size(), sk);
  // The case of the second letter tells the kinds apart: "Ed" is legacy, "ED" prehashed.
  std::string raw = std::string(options.legacy ? "Ed" : "ED") + key.key_id + sig_bytes;
  return "untrusted comment: signature from a test key\n" + encode_base64(raw) +
         "\ntrusted comment: " + options.trusted_comment + "\n" +
         encode_base64(std::string(reinterpret_cast<char*>(global), sizeof global)) + "\n";
}

std::string sign_for_feed(const TestKey& key, std::string_view bytes, std::string_view version) {
  SignOptions options;
  // Tabs must separate the pieces, since signed_version looks for a piece that begins with
  // "version:".
  options.trusted_comment = "timestamp:1700000000\tfile:quavelin\tversion:" + std::string(version);
  return encode_base64(sign_text(key, bytes, options));
}

}  // namespace quav::updates::test_support
