#pragma once
// Keys and signatures in the minisign form that tests make for the files they serve.
#include <string>
#include <string_view>

namespace quav::updates::test_support {

struct TestKey {
  std::string public_text;  // untrusted comment, key line
  std::string secret;       // the Ed25519 secret key (64 bytes)
  std::string key_id;       // 8 bytes
  // The base64 of the public-key text, as the settings hold it.
  std::string pubkey() const;
};

TestKey make_key();

struct SignOptions {
  std::string trusted_comment = "timestamp:1700000000\tfile:quavelin";
  bool legacy = false;  // sign the bytes themselves, not their hash
};

// The signature text of `bytes`.
std::string sign_text(const TestKey& key, std::string_view bytes, const SignOptions& options = {});
// Its base64, as the feed and the kept record hold it; the trusted comment names `version`.
std::string sign_for_feed(const TestKey& key, std::string_view bytes, std::string_view version);

}  // namespace quav::updates::test_support
