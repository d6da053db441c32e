#pragma once
// Tests' scratch folder: fresh under the system's temporary folder, removed with all it holds.
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>

namespace quav::test_support {

// A path under the system's temporary folder that nothing uses yet, for a test that makes the
// folder itself (or checks what is done when it is missing).
inline std::filesystem::path unused_temp_path(const std::string& prefix) {
  std::random_device rd;
  return std::filesystem::temp_directory_path() /
         (prefix + "-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
}

class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "quav-test") {
    std::string tmpl = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("no temporary folder could be made");
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    // A test may have taken away its own rights to the folder; give them back to clean up.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace quav::test_support
