/*
 * The functions pass samples to an outside program as files of raw floats and take back what its
 * command prints, parsed as JSON. A file or command that fails shows in the return value: no value
 * from run_peer, false from write_f32, an empty vector from read_f32.
 */
#include "bench/peer_tool.hpp"

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>

#ifndef QUAV_PEER_DIR_DEFAULT
#define QUAV_PEER_DIR_DEFAULT "/work/shared/peers"
#endif

namespace quav::bench {

namespace fs = std::filesystem;

fs::path peer_tool() {
  // A variable that is set but empty counts as unset, here and for the folder below.
  if (const char* named = std::getenv("QUAV_PEER_BENCH"); named && *named) return named;
  const char* dir = std::getenv("QUAV_PEER_DIR");
  const fs::path folder = dir && *dir ? fs::path(dir) : fs::path(QUAV_PEER_DIR_DEFAULT);
  const bool v3 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  return folder / (v3 ? "peer-bench-v3" : "peer-bench");
}

std::optional<nlohmann::json> run_peer(const std::string& command) {
  // The shell runs the string, so paths in it must already be quoted. The redirection is appended
  // at the end and so binds to the last command of a pipeline or list.
  FILE* p = popen((command + " 2>/dev/null").c_str(), "r");
  if (!p) return std::nullopt;
  std::string out;
  std::array<char, 4096> buf{};
  while (std::fgets(buf.data(), buf.size(), p)) out += buf.data();
  // Output is read to its end before this wait, since a child blocked on a full pipe would never
  // exit.
  if (pclose(p) != 0) return std::nullopt;
  try {
    return nlohmann::json::parse(out);
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

bool write_f32(const fs::path& p, const std::vector<float>& x) {
  std::ofstream f(p, std::ios::binary);
  f.write(reinterpret_cast<const char*>(x.data()), static_cast<std::streamsize>(x.size() * sizeof(float)));
  return static_cast<bool>(f);
}

std::vector<float> read_f32(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::vector<float> x;
  if (!f) return x;
  f.seekg(0, std::ios::end);
  // The file has no header, so its size gives the count; 10 bytes would give 2 floats.
  x.resize(static_cast<std::size_t>(f.tellg()) / sizeof(float));
  f.seekg(0);
  f.read(reinterpret_cast<char*>(x.data()), static_cast<std::streamsize>(x.size() * sizeof(float)));
  return x;
}

double thread_cpu_s() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

std::string fmt(double v, const char* f) {
  if (!std::isfinite(v) || v == 0) return "-";
  char b[32];
  std::snprintf(b, sizeof b, f, v);
  return b;
}

}  // namespace quav::bench
