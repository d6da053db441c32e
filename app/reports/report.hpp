#pragma once
// The report context that problem reports and error reports read.
#include <filesystem>
#include <optional>
#include <string>

#include "base/guarded.hpp"
#include "reports/computer.hpp"

namespace quav::app {

using ComputerDescription = reports::ComputerDescription;

struct Reports {
  std::string version;
  ComputerDescription computer;
  // Replaced by the audio commands while reports read it.
  Guarded<std::string> audio{std::string("none")};
  Guarded<std::optional<std::string>> language;
  std::optional<std::filesystem::path> log_folder;
  // The maker's API base, and the upload relay's slot address.
  std::string api_base;
  std::string upload_slot;
};

void set_report_audio(Reports& reports, std::string description);

}  // namespace quav::app
