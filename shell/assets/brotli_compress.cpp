/*
 * Packs a byte buffer into one Brotli stream in a single call and throws when the encoder fails.
 */
#include <brotli/encode.h>

#include <stdexcept>

#include "shell/assets/brotli_codec.hpp"

namespace quav::shell {

std::vector<std::uint8_t> compress_asset(std::span<const std::uint8_t> bytes) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(bytes.size()) + 64);
  // Goes in as the buffer's capacity and comes back as the stream's length.
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, kAssetWindowBits, BROTLI_MODE_GENERIC, bytes.size(), bytes.data(),
                             &size, out.data())) {
    throw std::runtime_error("brotli compression failed");
  }
  out.resize(size);
  return out;
}

}  // namespace quav::shell
