#pragma once
// SipHash with c compression and d finalisation rounds, 64-bit output.
#include <cstdint>
#include <string_view>

namespace quav::packs {

class SipHasher {
 public:
  SipHasher(std::uint64_t k0, std::uint64_t k1, int compression_rounds, int final_rounds);

  void write(std::string_view bytes);
  // The 8 bytes of the value, least significant first.
  void write_u64(std::uint64_t value);
  std::uint64_t finish() const;

 private:
  void compress(std::uint64_t m);

  std::uint64_t v0_, v1_, v2_, v3_;
  std::uint64_t tail_ = 0;  // bytes not yet a whole word, least significant first
  std::uint64_t length_ = 0;
  int c_, d_;
};

// SipHash-1-3 with both keys 0.
inline SipHasher sip13() { return SipHasher(0, 0, 1, 3); }

}  // namespace quav::packs
