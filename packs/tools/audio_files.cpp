/*
 * Turns sample vectors into the bytes of whole audio files, held in strings. WAV takes two steps:
 * pcm_data or float_data makes the little-endian payload and wav_file puts the header before it,
 * so the caller must give both the same container size. FLAC goes through libFLAC's callbacks into
 * a Sink that can be rewound, while Vorbis packets are gathered into Ogg pages and appended in
 * order. No state outlives a call.
 */
#include "packs/tools/audio_files.hpp"

#include <FLAC/stream_encoder.h>
#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace quav::packs::audio_files {

namespace {

// Shifts make the byte order the same on any machine: 0xFFFE is written as FE FF.
void put16(std::string& s, std::uint32_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>((v >> 8) & 0xFF);
}
void put32(std::string& s, std::uint32_t v) {
  put16(s, v & 0xFFFF);
  put16(s, v >> 16);
}

// `at` is kept apart from the size because the encoder moves back to rewrite its header.
struct Sink {
  std::string bytes;
  std::size_t at = 0;
};

FLAC__StreamEncoderWriteStatus flac_write(const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t bytes, uint32_t,
                                          uint32_t, void* data) {
  auto& s = *static_cast<Sink*>(data);
  // Grows only for a write past the end; after a seek back, bytes are replaced in place and the
  // rest stays.
  if (s.at + bytes > s.bytes.size()) s.bytes.resize(s.at + bytes);
  std::memcpy(s.bytes.data() + s.at, buffer, bytes);
  s.at += bytes;
  return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}
FLAC__StreamEncoderSeekStatus flac_seek(const FLAC__StreamEncoder*, FLAC__uint64 offset, void* data) {
  static_cast<Sink*>(data)->at = static_cast<std::size_t>(offset);
  return FLAC__STREAM_ENCODER_SEEK_STATUS_OK;
}
FLAC__StreamEncoderTellStatus flac_tell(const FLAC__StreamEncoder*, FLAC__uint64* offset, void* data) {
  *offset = static_cast<Sink*>(data)->at;
  return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
}

// Lets unique_ptr delete the encoder on each early return of flac_file.
struct EncoderFree {
  void operator()(FLAC__StreamEncoder* e) const { FLAC__stream_encoder_delete(e); }
};

}  // namespace

std::string wav_file(const WavFormat& f, std::string_view data) {
  std::string fmt;
  const std::uint16_t block = static_cast<std::uint16_t>(f.container * f.channels);
  // 0xFFFE marks an extensible header; the real tag then follows in the extension, which makes the
  // chunk 40 bytes instead of 16.
  put16(fmt, f.extensible ? 0xFFFE : f.tag);
  put16(fmt, f.channels);
  put32(fmt, f.rate);
  put32(fmt, f.rate * block);
  put16(fmt, block);
  put16(fmt, f.extensible ? f.container * 8 : f.bits);
  if (f.extensible) {
    // The extension's length after this field: 2 + 4 + 2 + 14 = 22.
    put16(fmt, 22);
    put16(fmt, f.bits);
    put32(fmt, 0);
    put16(fmt, f.tag);
    // The explicit length is needed: without it the string would end at the first zero byte and
    // add nothing.
    fmt += std::string("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14);
  }
  std::string out = "RIFF";
  // Counts all after this field, the pad byte included: 3 data bytes under a plain header give 4 +
  // 8 + 16 + 8 + 3 + 1 = 40. The data chunk's own size stays 3.
  put32(out, static_cast<std::uint32_t>(4 + 8 + fmt.size() + 8 + data.size() + (data.size() & 1)));
  out += "WAVEfmt ";
  put32(out, static_cast<std::uint32_t>(fmt.size()));
  out += fmt;
  out += "data";
  put32(out, static_cast<std::uint32_t>(data.size()));
  out += data;
  if (data.size() & 1) out += '\0';
  return out;
}

std::string pcm_data(const std::vector<std::int64_t>& samples, unsigned container) {
  std::string out;
  out.reserve(samples.size() * container);
  for (std::int64_t v : samples) {
    // One-byte WAV samples are unsigned, so -128, 0 and 127 become 0, 128 and 255. Wider ones keep
    // their two's complement bits.
    const auto u = static_cast<std::uint64_t>(container == 1 ? v + 128 : v);
    for (unsigned b = 0; b < container; ++b) out += static_cast<char>((u >> (8 * b)) & 0xFF);
  }
  return out;
}

std::string float_data(const std::vector<float>& samples) {
  std::string out(samples.size() * 4, '\0');
  for (std::size_t i = 0; i < samples.size(); ++i) {
    std::uint32_t raw;
    std::memcpy(&raw, &samples[i], 4);
    for (unsigned b = 0; b < 4; ++b) out[i * 4 + b] = static_cast<char>((raw >> (8 * b)) & 0xFF);
  }
  return out;
}

Result<std::string> flac_file(const std::vector<std::int32_t>& interleaved, unsigned channels, std::uint32_t rate,
                              unsigned bits, unsigned level) {
  std::unique_ptr<FLAC__StreamEncoder, EncoderFree> enc(FLAC__stream_encoder_new());
  if (!enc) return err("no FLAC encoder");
  FLAC__stream_encoder_set_channels(enc.get(), channels);
  FLAC__stream_encoder_set_bits_per_sample(enc.get(), bits);
  FLAC__stream_encoder_set_sample_rate(enc.get(), rate);
  FLAC__stream_encoder_set_compression_level(enc.get(), level);
  Sink sink;
  if (FLAC__stream_encoder_init_stream(enc.get(), flac_write, flac_seek, flac_tell, nullptr, &sink) !=
      FLAC__STREAM_ENCODER_INIT_STATUS_OK)
    return err(FLAC__StreamEncoderStateString[FLAC__stream_encoder_get_state(enc.get())]);
  const auto frames = static_cast<unsigned>(interleaved.size() / channels);
  // The stream is complete only after finish, which encodes the last short block and seeks back to
  // fill in the stream information.
  if (!FLAC__stream_encoder_process_interleaved(enc.get(), interleaved.data(), frames) ||
      !FLAC__stream_encoder_finish(enc.get()))
    return err(FLAC__StreamEncoderStateString[FLAC__stream_encoder_get_state(enc.get())]);
  return std::move(sink.bytes);
}

Result<std::string> ogg_vorbis_file(const std::vector<float>& interleaved, unsigned channels, std::uint32_t rate,
                                    float quality) {
  vorbis_info vi;
  vorbis_info_init(&vi);
  if (vorbis_encode_init_vbr(&vi, static_cast<long>(channels), static_cast<long>(rate), quality) != 0) {
    vorbis_info_clear(&vi);
    return err("the Vorbis encoder refused these settings");
  }
  vorbis_comment vc;
  vorbis_comment_init(&vc);
  vorbis_dsp_state vd;
  vorbis_block vb;
  vorbis_analysis_init(&vd, &vi);
  vorbis_block_init(&vd, &vb);
  ogg_stream_state os;
  ogg_stream_init(&os, 20240611);
  std::string out;
  ogg_page page;
  // Must run before the next page is asked for, as `page` only points into the stream's own
  // storage.
  const auto put_page = [&] {
    out.append(reinterpret_cast<const char*>(page.header), static_cast<std::size_t>(page.header_len));
    out.append(reinterpret_cast<const char*>(page.body), static_cast<std::size_t>(page.body_len));
  };
  {
    // The three headers are flushed onto pages of their own, since Vorbis audio must begin on a
    // fresh page.
    ogg_packet header, comments, codebooks;
    vorbis_analysis_headerout(&vd, &vc, &header, &comments, &codebooks);
    ogg_stream_packetin(&os, &header);
    ogg_stream_packetin(&os, &comments);
    ogg_stream_packetin(&os, &codebooks);
    while (ogg_stream_flush(&os, &page) != 0) put_page();
  }
  const std::size_t frames = interleaved.size() / channels;
  std::size_t at = 0;
  bool done = false;
  while (!done) {
    // 2500 frames go in as 1024, 1024 and 452; the next pass has n == 0, which tells the encoder
    // that the input has ended. Empty input starts there.
    const std::size_t n = std::min<std::size_t>(1024, frames - at);
    if (n == 0) {
      vorbis_analysis_wrote(&vd, 0);
    } else {
      // The encoder wants one array per channel, so frame 1027 of a stereo input is read from
      // values 2054 and 2055.
      float** buffer = vorbis_analysis_buffer(&vd, static_cast<int>(n));
      for (std::size_t i = 0; i < n; ++i)
        for (unsigned c = 0; c < channels; ++c) buffer[c][i] = interleaved[(at + i) * channels + c];
      vorbis_analysis_wrote(&vd, static_cast<int>(n));
      at += n;
    }
    while (vorbis_analysis_blockout(&vd, &vb) == 1) {
      vorbis_analysis(&vb, nullptr);
      vorbis_bitrate_addblock(&vb);
      ogg_packet packet;
      while (vorbis_bitrate_flushpacket(&vd, &packet)) {
        ogg_stream_packetin(&os, &packet);
        while (ogg_stream_pageout(&os, &page) != 0) {
          put_page();
          if (ogg_page_eos(&page)) done = true;
        }
      }
    }
    // If the end produced no page marked as last, whatever is still held is written out and the
    // loop ends here.
    if (n == 0 && !done) {
      while (ogg_stream_flush(&os, &page) != 0) put_page();
      done = true;
    }
  }
  // Taken down in reverse order of setup; `vi` goes last because `vd` refers to it.
  ogg_stream_clear(&os);
  vorbis_block_clear(&vb);
  vorbis_dsp_clear(&vd);
  vorbis_comment_clear(&vc);
  vorbis_info_clear(&vi);
  return out;
}

}  // namespace quav::packs::audio_files
