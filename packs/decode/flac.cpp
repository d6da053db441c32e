// FLAC through libFLAC's stream decoder, reading from the source as it goes.
#include <FLAC/stream_decoder.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <optional>

#include "packs/decode/mono.hpp"

namespace quav::packs::detail {

namespace {

// Decodes a FLAC stream by handing libFLAC a set of callbacks that all work on one Source, passed
// to them as client data. The stream information has to arrive before the first audio frame,
// because it gives the scale and creates `out`, which the write callback pushes mono frames into.
// A text stored in `error` makes the next read or write abort, and the decoding function reports
// that text ahead of libFLAC's own state.
struct Source {
  ByteSource* bytes = nullptr;
  std::uint64_t at = 0;
  Keep keep = Keep::Floats;
  std::uint32_t rate = 0;
  unsigned channels = 0;
  unsigned bits = 0;
  std::uint64_t stated = 0;
  float scale = 1;
  std::optional<MonoFrames> out;
  std::optional<std::string> error;
};

FLAC__StreamDecoderReadStatus read_cb(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes, void* data) {
  auto& s = *static_cast<Source*>(data);
  if (s.error) return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
  const std::size_t n = s.bytes->read(s.at, buffer, *bytes);
  // A failed read also returns 0 bytes, so this check has to come before the end-of-stream one, or
  // a read failure would pass for a normal end.
  if (s.bytes->failure()) return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
  if (n == 0) {
    *bytes = 0;
    return FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
  }
  s.at += n;
  *bytes = n;
  return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}

FLAC__bool eof_cb(const FLAC__StreamDecoder*, void* data) {
  auto& s = *static_cast<Source*>(data);
  return s.at >= s.bytes->size();
}

void metadata_cb(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* m, void* data) {
  auto& s = *static_cast<Source*>(data);
  // Once `out` exists, a second stream information block is ignored, so the rate and scale cannot
  // change under frames already kept.
  if (m->type != FLAC__METADATA_TYPE_STREAMINFO || s.out) return;
  const auto& info = m->data.stream_info;
  s.rate = info.sample_rate;
  s.channels = info.channels;
  s.bits = info.bits_per_sample;
  s.stated = info.total_samples;
  if (s.rate == 0) {
    s.error = "the FLAC stream's sample rate is 0";
    return;
  }
  if (s.channels == 0 || s.bits == 0 || s.bits > 32) {
    s.error = "the FLAC stream information is damaged";
    return;
  }
  // Scales integers to -1..1: at 16 bits the factor is 2^-15, so -32768 becomes -1.0.
  s.scale = static_cast<float>(std::ldexp(1.0, -static_cast<int>(s.bits - 1)));
  s.out.emplace(s.rate, s.stated, s.keep);
}

FLAC__StreamDecoderWriteStatus write_cb(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                        const FLAC__int32* const buffer[], void* data) {
  auto& s = *static_cast<Source*>(data);
  if (s.error) return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
  if (!s.out) {
    s.error = "the FLAC stream has no stream information";
    return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
  }
  // The loop below indexes `buffer` by the stream's channel count and uses its scale, so a frame
  // with fewer channels or other bits must not reach it.
  if (frame->header.channels != s.channels || frame->header.bits_per_sample != s.bits) {
    s.error = "a FLAC frame does not match the stream information";
    return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
  }
  const float channels = static_cast<float>(s.channels);
  for (unsigned i = 0; i < frame->header.blocksize; ++i) {
    float sum = 0;
    for (unsigned c = 0; c < s.channels; ++c) sum += static_cast<float>(buffer[c][i]) * s.scale;
    if (!s.out->push(sum / channels)) {
      s.error = longer_than_text();
      return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
  }
  return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

// libFLAC would look for the next frame and carry on after this call; the stored text is what
// stops it, at the next read or write callback.
void error_cb(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status, void* data) {
  auto& s = *static_cast<Source*>(data);
  // Decoding on past damage would give a sound with a hole in it.
  if (!s.error)
    s.error = std::string("the FLAC stream is damaged (") + FLAC__StreamDecoderErrorStatusString[status] + ")";
}

struct DecoderFree {
  void operator()(FLAC__StreamDecoder* d) const { FLAC__stream_decoder_delete(d); }
};

}  // namespace

Result<MonoSample> decode_flac(ByteSource& bytes, Keep keep) {
  std::unique_ptr<FLAC__StreamDecoder, DecoderFree> decoder(FLAC__stream_decoder_new());
  if (!decoder) return err("the FLAC decoder could not be made");
  Source s;
  s.bytes = &bytes;
  s.keep = keep;
  if (FLAC__stream_decoder_init_stream(decoder.get(), read_cb, nullptr, nullptr, nullptr, eof_cb, write_cb, metadata_cb,
                                       error_cb, &s) != FLAC__STREAM_DECODER_INIT_STATUS_OK)
    return err("the FLAC decoder could not be started");
  const bool finished = FLAC__stream_decoder_process_until_end_of_stream(decoder.get());
  const FLAC__StreamDecoderState state = FLAC__stream_decoder_get_state(decoder.get());
  // Finishing resets the decoder, so its state has to be read before this call.
  FLAC__stream_decoder_finish(decoder.get());
  if (s.error) return err(*s.error);
  if (!finished || state != FLAC__STREAM_DECODER_END_OF_STREAM)
    return err(std::string("the FLAC stream cannot be decoded (") + FLAC__StreamDecoderStateString[state] + ")");
  if (!s.out) return err("the FLAC stream has no stream information");
  // A stated length of 0 means unknown and skips the check. When the claim was past the limit, the
  // frames were only counted, and since the count cannot pass the limit it is always below the
  // claim here: such a stream never reaches take() with empty vectors.
  if (s.stated != 0 && s.out->size() < s.stated) return err("the FLAC stream ends early (the file is cut short)");
  return s.out->take(s.rate);
}

}  // namespace quav::packs::detail
