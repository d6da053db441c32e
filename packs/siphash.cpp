/*
 * Turns a stream of bytes into one 64-bit keyed hash. The constructor mixes the keys into four
 * state words, writes gather bytes into 8-byte words that are compressed as they fill, and finish
 * closes a copy, so the hasher itself can still be written to.
 */
#include "packs/siphash.hpp"

#include <bit>

namespace quav::packs {

namespace {

void round(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2, std::uint64_t& v3) {
  v0 += v1;
  v1 = std::rotl(v1, 13);
  v1 ^= v0;
  v0 = std::rotl(v0, 32);
  v2 += v3;
  v3 = std::rotl(v3, 16);
  v3 ^= v2;
  v0 += v3;
  v3 = std::rotl(v3, 21);
  v3 ^= v0;
  v2 += v1;
  v1 = std::rotl(v1, 17);
  v1 ^= v2;
  v2 = std::rotl(v2, 32);
}

}  // namespace

SipHasher::SipHasher(std::uint64_t k0, std::uint64_t k1, int compression_rounds, int final_rounds)
    : v0_(k0 ^ 0x736f6d6570736575ULL),
      v1_(k1 ^ 0x646f72616e646f6dULL),
      v2_(k0 ^ 0x6c7967656e657261ULL),
      v3_(k1 ^ 0x7465646279746573ULL),
      c_(compression_rounds),
      d_(final_rounds) {}

void SipHasher::compress(std::uint64_t m) {
  v3_ ^= m;
  for (int i = 0; i < c_; ++i) round(v0_, v1_, v2_, v3_);
  v0_ ^= m;
}

void SipHasher::write(std::string_view bytes) {
  for (unsigned char b : bytes) {
    // The running length places each byte, so how writes are split does not matter: 3 bytes then 5
    // hash like 8 at once.
    tail_ |= std::uint64_t{b} << (8 * (length_ % 8));
    ++length_;
    if (length_ % 8 == 0) {
      compress(tail_);
      tail_ = 0;
    }
  }
}

void SipHasher::write_u64(std::uint64_t value) {
  char bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>(value >> (8 * i));
  write(std::string_view(bytes, 8));
}

std::uint64_t SipHasher::finish() const {
  SipHasher s = *this;
  // The tail holds at most 7 bytes, so the top byte is free for the length modulo 256.
  const std::uint64_t last = (s.length_ << 56) | s.tail_;
  s.compress(last);
  s.v2_ ^= 0xff;
  for (int i = 0; i < s.d_; ++i) round(s.v0_, s.v1_, s.v2_, s.v3_);
  return s.v0_ ^ s.v1_ ^ s.v2_ ^ s.v3_;
}

}  // namespace quav::packs
