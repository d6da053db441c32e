/*
 * Decodes one Brotli stream piece by piece through a fixed buffer, so the decoded size need not be
 * known beforehand. Output is returned only if the stream ends exactly where the input does;
 * otherwise what was decoded so far is dropped.
 */
#include <brotli/decode.h>

#include <memory>

#include "shell/assets/brotli_codec.hpp"

namespace quav::shell {

std::optional<std::vector<std::uint8_t>> decompress_asset(std::span<const std::uint8_t> stream) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!state) return std::nullopt;

  std::vector<std::uint8_t> out;
  out.reserve(stream.size());
  std::uint8_t step[kDecodeStep];
  std::size_t offset = 0;
  std::size_t available_in = 0;
  const std::uint8_t* next_in = stream.data();

  for (;;) {
    // Refills only when the decoder has used up the last piece; it advances next_in and
    // available_in itself.
    if (available_in == 0 && offset < stream.size()) {
      std::size_t take = std::min(kDecodeStep, stream.size() - offset);
      next_in = stream.data() + offset;
      available_in = take;
      offset += take;
    }
    std::size_t available_out = sizeof step;
    std::uint8_t* next_out = step;
    BrotliDecoderResult result =
        BrotliDecoderDecompressStream(state.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    // next_out marks the end of what this round wrote. The bytes are kept before the result is
    // examined, because the final round can carry output too.
    out.insert(out.end(), step, next_out);
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // Bytes after the end of the stream mean the stored value is not one stream.
        if (available_in != 0 || offset != stream.size()) return std::nullopt;
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT: break;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        if (offset >= stream.size()) return std::nullopt;  // the stream ends early
        break;
      case BROTLI_DECODER_RESULT_ERROR:
      default: return std::nullopt;
    }
  }
}

}  // namespace quav::shell
