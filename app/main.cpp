// quavelin --invoke NAME ['JSON'] [--bytes | --body-file FILE] [--profile DIR]
//   starts the application without a window, dispatches one command and prints its answer as JSON
//   (exit 0) or its rejection (exit 1). --bytes sends standard input as a raw byte body.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "app/headless.hpp"
#include "app/lib.hpp"
#include "base/json.hpp"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: quavelin --invoke NAME ['JSON'] [--bytes | --body-file FILE] [--profile DIR]\n"
               "no window host is part of this build yet: only --invoke runs\n");
  return 2;
}

// Points every per-user folder into one directory, so a run touches nothing else.
bool use_profile(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  auto abs = std::filesystem::absolute(dir, ec);
  if (ec) return false;
  setenv("HOME", abs.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (abs / ".config").c_str(), 1);
  setenv("XDG_DATA_HOME", (abs / ".local/share").c_str(), 1);
  setenv("XDG_CACHE_HOME", (abs / ".cache").c_str(), 1);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  std::optional<std::string> name, json, body_file, profile;
  bool bytes = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto next = [&]() -> std::optional<std::string> {
      if (i + 1 >= args.size()) return std::nullopt;
      return args[++i];
    };
    if (a == "--invoke") {
      if (!(name = next())) return usage();
    } else if (a == "--profile") {
      if (!(profile = next())) return usage();
    } else if (a == "--body-file") {
      if (!(body_file = next())) return usage();
    } else if (a == "--bytes") {
      bytes = true;
    } else if (name && !json) {
      json = a;
    } else {
      return usage();
    }
  }
  if (!name) return usage();
  if (profile && !use_profile(*profile)) {
    std::fprintf(stderr, "the profile folder %s can't be used\n", profile->c_str());
    return 2;
  }

  quav::shell::CommandBody body;
  if (body_file || bytes) {
    std::vector<std::uint8_t> data;
    if (body_file) {
      std::ifstream in(*body_file, std::ios::binary);
      if (!in) {
        std::fprintf(stderr, "the body file %s can't be read\n", body_file->c_str());
        return 2;
      }
      data.assign(std::istreambuf_iterator<char>(in), {});
    } else {
      data.assign(std::istreambuf_iterator<char>(std::cin), {});
    }
    body = quav::shell::CommandBody::bytes(std::move(data));
  } else {
    body = quav::shell::CommandBody::json(json.value_or("{}"));
  }

  auto services = quav::app::default_services();
  services.arguments = {args[0]};
  auto run = quav::app::invoke_headless(*name, std::move(body), std::move(services));
  if (run.setup_error) {
    std::fprintf(stderr, "%s\n", run.setup_error->c_str());
    return 1;
  }
  if (!run.answer) {
    std::fprintf(stderr, "the command ended without an answer\n");
    return 1;
  }
  const auto& answer = *run.answer;
  switch (answer.kind) {
    case quav::shell::Answer::Kind::Json:
      std::printf("%s\n", quav::dump_json(answer.json).c_str());
      return 0;
    case quav::shell::Answer::Kind::Bytes:
      std::fwrite(answer.bytes.data(), 1, answer.bytes.size(), stdout);
      return 0;
    case quav::shell::Answer::Kind::Error:
      std::printf("%s\n", quav::dump_json(answer.json).c_str());
      return 1;
  }
  return 1;
}
