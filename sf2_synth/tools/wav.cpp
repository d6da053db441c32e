/*
 * Streams stereo samples into a temporary file that takes the requested name only once it is
 * complete. open() queues a blank header in buffer_, write() converts its frames into the same
 * buffer, sends it out and adds to frames_. finish() then overwrites the blank header with one
 * built from frames_, syncs, closes and renames. An open fd_ marks an unfinished file: write() and
 * finish() refuse to run without it, and the destructor removes the temporary file only while it
 * is held.
 */
#include "sf2_synth/tools/wav.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "base/uuid.hpp"

namespace quav::sf2_synth::tools {
namespace {

// Appends the low bytes of v, lowest first, as RIFF wants whatever the host's own order: put(s,
// 44100, 4) appends 44 AC 00 00.
void put(std::string& s, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) s.push_back(static_cast<char>(v >> (8 * i) & 0xFF));
}

// Has to match what header() emits: 12 bytes up to WAVE, 24 or 26 of fmt, 12 of fact in a float
// file, 8 before the samples. Were they to differ, finish() would overwrite samples or leave zero
// bytes in front of them.
std::size_t header_bytes(WavFormat f) { return f == WavFormat::Pcm16 ? 44 : 58; }
std::uint32_t sample_bytes(WavFormat f) { return f == WavFormat::Pcm16 ? 2 : 4; }

std::string failure(const char* what, const std::filesystem::path& path, int error) {
  return std::string(what) + " " + path.string() + ": " + std::strerror(error);
}

bool write_all(int fd, const char* p, std::size_t left) {
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      // A signal that arrives before anything is written is no failure, so the same bytes are
      // tried again.
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

std::uint64_t WavWriter::max_frames(WavFormat format) {
  // The RIFF size counts everything after its own eight bytes.
  return (std::uint64_t{0xFFFFFFFF} - (header_bytes(format) - 8)) / (2 * sample_bytes(format));
}

Result<std::unique_ptr<WavWriter>> WavWriter::open(const std::filesystem::path& path, std::uint32_t rate,
                                                   WavFormat format) {
  std::unique_ptr<WavWriter> w(new WavWriter());
  w->path_ = path;
  w->rate_ = rate;
  w->format_ = format;
  auto dir = path.parent_path();
  if (dir.empty()) dir = ".";
  // Stays in the target's own directory because rename() cannot cross file systems. The random
  // part, with O_EXCL below, keeps two renders of one path out of each other's file.
  w->temporary_ = dir / ("." + path.filename().string() + "." + uuid_v4().substr(0, 8) + ".tmp");
  w->fd_ = ::open(w->temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (w->fd_ < 0) return err(failure("cannot create", w->temporary_, errno));
  // Room for the header, written with the final sizes at the end.
  w->buffer_.assign(header_bytes(format), '\0');
  return w;
}

WavWriter::~WavWriter() {
  if (fd_ < 0) return;
  ::close(fd_);
  ::unlink(temporary_.c_str());
}

std::string WavWriter::header() const {
  const std::uint32_t bytes = sample_bytes(format_);
  const auto data = static_cast<std::uint32_t>(frames_ * 2 * bytes);
  std::string s;
  s += "RIFF";
  put(s, static_cast<std::uint32_t>(header_bytes(format_) - 8) + data, 4);
  s += "WAVEfmt ";
  if (format_ == WavFormat::Pcm16) {
    put(s, 16, 4);
    put(s, 1, 2);  // PCM
  } else {
    put(s, 18, 4);
    put(s, 3, 2);  // IEEE float
  }
  put(s, 2, 2);
  put(s, rate_, 4);
  put(s, rate_ * 2 * bytes, 4);
  put(s, 2 * bytes, 2);
  put(s, 8 * bytes, 2);
  if (format_ == WavFormat::Float32) {
    put(s, 0, 2);  // no extension
    s += "fact";
    put(s, 4, 4);
    put(s, static_cast<std::uint32_t>(frames_), 4);
  }
  s += "data";
  put(s, data, 4);
  return s;
}

Status WavWriter::write(const float* left, const float* right, std::size_t frames) {
  if (fd_ < 0) return err("the WAV file " + path_.string() + " is already finished");
  if (frames_ + frames > max_frames(format_)) return err("the song is too long for a WAV file");
  buffer_.reserve(buffer_.size() + frames * 2 * sample_bytes(format_));
  for (std::size_t i = 0; i < frames; ++i)
    for (float v : {left[i], right[i]}) {
      if (!std::isfinite(v)) {
        ++non_finite_;
        v = 0;
      } else if (std::fabs(v) > 1.0f) {
        ++clipped_;
      }
      if (format_ == WavFormat::Pcm16) {
        const float c = std::clamp(v, -1.0f, 1.0f);
        // Scaling by 32767 keeps both ends within 16 bits: 1.0 gives 32767 and -1.0 gives -32767,
        // so -32768 does not occur.
        put(buffer_, static_cast<std::uint32_t>(static_cast<std::int16_t>(std::lround(c * 32767.0f))) & 0xFFFF, 2);
      } else {
        std::uint32_t bits;
        std::memcpy(&bits, &v, 4);
        put(buffer_, bits, 4);
      }
    }
  frames_ += frames;
  if (!write_all(fd_, buffer_.data(), buffer_.size())) return err(failure("cannot write", temporary_, errno));
  buffer_.clear();
  return {};
}

Status WavWriter::finish() {
  if (fd_ < 0) return err("the WAV file " + path_.string() + " is already finished");
  const std::string h = header();
  if (::pwrite(fd_, h.data(), h.size(), 0) != static_cast<ssize_t>(h.size()))
    return err(failure("cannot write", temporary_, errno));
  // The samples have to reach the disk before the rename does, or a crash could leave the final
  // name on incomplete data.
  if (::fsync(fd_) != 0) return err(failure("cannot sync", temporary_, errno));
  const int fd = fd_;
  // Given up before close(), so the destructor cannot close a number that may by then belong to
  // another file. From here on a failure has to remove the temporary file itself.
  fd_ = -1;
  if (::close(fd) != 0 || ::rename(temporary_.c_str(), path_.c_str()) != 0) {
    const int e = errno;
    ::unlink(temporary_.c_str());
    return err(failure("cannot write", path_, e));
  }
  return {};
}

}  // namespace quav::sf2_synth::tools
