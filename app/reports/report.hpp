#pragma once
// The report context that problem reports and error reports read.
#include <filesystem>
#include <optional>
#include <string>

#include "base/guarded.hpp"

namespace quav::app {

struct ComputerDescription {
  std::string os_version = "unknown";
  std::string model = "unknown";
  std::string chip = "unknown";
  std::string memory = "unknown";
  std::string os = "Linux";
};

struct Reports {
  std::string version;
  ComputerDescription computer;
  // Replaced by the audio commands while reports read it.
  Guarded<std::string> audio{std::string("none")};
  Guarded<std::optional<std::string>> language;
  std::optional<std::filesystem::path> log_folder;
};

void set_report_audio(Reports& reports, std::string description);

}  // namespace quav::app
