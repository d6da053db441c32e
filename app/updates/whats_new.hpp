#pragma once
// The What's New state as the set-up registers it; the notes commands are in updates.cpp's table.
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "updates/whats_new.hpp"

namespace quav::app {

using updates::WhatsNew;

std::shared_ptr<WhatsNew> make_whats_new(const std::optional<std::filesystem::path>& config_folder,
                                         std::string_view running_version);

}  // namespace quav::app
