/*
 * Replaces whole files by way of a temporary file and a rename, and reads whole files under a byte
 * cap. Both readers run through read_impl and differ only in whether a missing file is an error.
 * Fd owns each open descriptor, so an early return still closes it. Failed system calls come back
 * as errors that name a path and carry the errno text.
 */
#include "base/fs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "base/uuid.hpp"

namespace quav {
namespace {

// The error number arrives by value, so the allocations made here cannot disturb it.
std::string describe(const char* what, const std::filesystem::path& path, int error) {
  return std::string(what) + " " + path.string() + ": " + std::strerror(error);
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Leaves -1 behind so the destructor does not close the same number again, which another thread
  // may have reopened by then.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

bool write_all(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    // A write may take fewer bytes than offered: if 4096 of 10000 go out, the next round offers
    // the remaining 5904.
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes) {
  auto dir = path.parent_path();
  // A bare file name has an empty parent, and opening an empty path for the folder sync would
  // fail.
  if (dir.empty()) dir = ".";
  // A random suffix keeps two writers of the same file from sharing one temporary file.
  auto tmp = dir / ("." + path.filename().string() + "." + uuid_v4().substr(0, 8) + ".tmp");
  Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (fd.get() < 0) return err(describe("cannot create", tmp, errno));
  auto fail = [&](const char* what) {
    // Saved first, because close and unlink can overwrite errno.
    int e = errno;
    ::close(fd.release());
    ::unlink(tmp.c_str());
    return err(describe(what, path, e));
  };
  if (!write_all(fd.get(), bytes)) return fail("cannot write");
  // Must come before the rename, or a crash could leave the new name pointing at bytes that never
  // reached the disk.
  if (::fsync(fd.get()) != 0) return fail("cannot sync");
  if (::close(fd.release()) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return err(describe("cannot write", path, e));
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return err(describe("cannot replace", path, e));
  }
  // The rename is only durable once the folder entry itself is on disk.
  Fd dfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dfd.get() >= 0) ::fsync(dfd.get());
  return {};
}

namespace {

Result<std::optional<std::string>> read_impl(const std::filesystem::path& path, std::size_t max_bytes,
                                             bool missing_ok) {
  // Non-blocking so that a FIFO in the file's place is refused below instead of waiting for a writer.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) {
    if (missing_ok && errno == ENOENT) return std::optional<std::string>{};
    return err(describe("cannot open", path, errno));
  }
  struct stat st {};
  // Asks the open descriptor rather than the path, so the checks apply to the very file being read
  // even if the path is replaced meanwhile.
  if (::fstat(fd.get(), &st) != 0) return err(describe("cannot read", path, errno));
  if (!S_ISREG(st.st_mode)) return err("not a regular file: " + path.string());
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes)
    return err("file too large: " + path.string() + " (" + std::to_string(st.st_size) + " bytes, at most " +
               std::to_string(max_bytes) + ")");
  std::string out;
  out.resize(static_cast<std::size_t>(st.st_size));
  std::size_t got = 0;
  // The file may grow or shrink while it is read; the cap holds either way.
  for (;;) {
    if (got == out.size()) {
      // At the cap, a one-byte probe tells a file that ends exactly there from one that goes on.
      if (out.size() >= max_bytes) {
        char probe;
        ssize_t n = ::read(fd.get(), &probe, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return err(describe("cannot read", path, errno));
        if (n > 0)
          return err("file too large: " + path.string() + " (at most " + std::to_string(max_bytes) + " bytes)");
        break;
      }
      // The 4096 floor matters when the reported size is 0: doubling would stay at 0, and a
      // zero-length read looks like end of file. With a cap of 100, a full 10-byte buffer grows to
      // 100.
      out.resize(std::min(max_bytes, std::max<std::size_t>(out.size() * 2, 4096)));
    }
    ssize_t n = ::read(fd.get(), out.data() + got, out.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return err(describe("cannot read", path, errno));
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  out.resize(got);
  return std::optional<std::string>(std::move(out));
}

}  // namespace

Result<std::string> read_file(const std::filesystem::path& path, std::size_t max_bytes) {
  auto r = read_impl(path, max_bytes, false);
  if (!r.ok()) return Err{std::move(r).error()};
  // The inner optional is always set here, since a missing file was already returned as an error.
  return std::move(**r);
}

Result<std::optional<std::string>> read_file_if_exists(const std::filesystem::path& path, std::size_t max_bytes) {
  return read_impl(path, max_bytes, true);
}

}  // namespace quav
