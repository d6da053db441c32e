// What bench_amp_peers and bench_convolver_peers share: finding the peer tool, running it for its
// one line of JSON, the raw float32 files they hand it and read back, and the CPU clock they time by.
#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quav::bench {

// $QUAV_PEER_BENCH whole, else the AVX2 build (where our own kernels pick AVX2 too) or the
// baseline one in $QUAV_PEER_DIR, or the folder set when building.
std::filesystem::path peer_tool();

// Runs `command` with its errors discarded and returns what it printed as JSON, or none when it
// cannot run, fails, or prints something else.
std::optional<nlohmann::json> run_peer(const std::string& command);

bool write_f32(const std::filesystem::path& p, const std::vector<float>& x);
// Empty when the file cannot be read.
std::vector<float> read_f32(const std::filesystem::path& p);

double thread_cpu_s();

// A figure for a table cell, "-" where there is none.
std::string fmt(double v, const char* f = "%.3f");

}  // namespace quav::bench
