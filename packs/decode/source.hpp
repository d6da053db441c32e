#pragma once
// Where a decoder reads a sample file from: bytes already in memory, or an open pack file read a
// piece at a time, so that a header is judged before any of the body behind it is read.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "packs/paths.hpp"

namespace quav::packs::detail {

class ByteSource {
 public:
  virtual ~ByteSource() = default;

  std::uint64_t size() const { return size_; }
  // Up to n bytes from `offset`: fewer past the end, or when reading fails (failure() tells why).
  virtual std::size_t read(std::uint64_t offset, void* out, std::size_t n) = 0;
  // The system's text of a failed read; a decoder that met one has no stream to judge.
  const std::optional<std::string>& failure() const { return failure_; }

 protected:
  explicit ByteSource(std::uint64_t size) : size_(size) {}

  std::uint64_t size_;
  std::optional<std::string> failure_;
};

class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::string_view bytes) : ByteSource(bytes.size()), bytes_(bytes) {}

  std::size_t read(std::uint64_t offset, void* out, std::size_t n) override {
    if (offset >= bytes_.size()) return 0;
    const std::size_t m = std::min<std::size_t>(n, bytes_.size() - static_cast<std::size_t>(offset));
    std::memcpy(out, bytes_.data() + offset, m);
    return m;
  }

 private:
  std::string_view bytes_;
};

class FileSource final : public ByteSource {
 public:
  explicit FileSource(const PackFile& file) : ByteSource(file.size()), file_(file) {}

  std::size_t read(std::uint64_t offset, void* out, std::size_t n) override {
    if (failure_ || offset >= size_) return 0;
    // Bytes the file gained since it was opened are not looked at: its size was checked then.
    auto got = file_.read_at(offset, out, static_cast<std::size_t>(std::min<std::uint64_t>(n, size_ - offset)));
    if (!got) {
      failure_ = std::move(got).error().text;
      return 0;
    }
    return *got;
  }

 private:
  const PackFile& file_;
};

}  // namespace quav::packs::detail
