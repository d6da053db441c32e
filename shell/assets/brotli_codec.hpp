#pragma once
// Brotli streams of the embedded front end: compressed at build time, decoded on every request.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace quav::shell {

// The window of every stored stream: 2^22 bytes.
inline constexpr int kAssetWindowBits = 22;
// Input and output are fed through the decoder in steps of this size.
inline constexpr std::size_t kDecodeStep = 4096;

// One complete stream at the highest quality. Build-time only (links the encoder).
std::vector<std::uint8_t> compress_asset(std::span<const std::uint8_t> bytes);

// The decoded bytes; nullopt when the stream is corrupt or ends early.
std::optional<std::vector<std::uint8_t>> decompress_asset(std::span<const std::uint8_t> stream);

}  // namespace quav::shell
