// quavelin [tab files...]           the desktop window
// quavelin --serve [tab files...]   the same application on 127.0.0.1 (prints the address)
//   --test-controls (with --serve) also opens the loopback host's /test/ controls, for the tests
// quavelin --invoke NAME ['JSON'] [--bytes | --body-file FILE] [--profile DIR]
//   starts the application without a window, dispatches one command and prints its answer as JSON
//   (exit 0) or its rejection (exit 1). --bytes sends standard input as a raw byte body (the default
//   for tab_text_encoding), --body-file a file's bytes. It takes the profile's single-instance lock:
//   beside a running instance it runs nothing and ends with 1.
// --profile DIR (any mode) keeps every per-user folder inside DIR.
// --after-update (window or served) is how an installed update starts the new executable: it waits
// for the ending run's single-instance lock instead of handing its arguments over.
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
#include "app/lazy/lazy.hpp"
#ifdef QUAV_WITH_HOSTS
#include "app/desktop.hpp"
#endif
#include "app/lib.hpp"
#include "app/updates/updates.hpp"
#include "base/json.hpp"
#include "base/xdg.hpp"
#include "shell/gtk/single_instance.hpp"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: quavelin [--profile DIR] [--serve [--test-controls]] [tab files...]\n"
               "       quavelin [--profile DIR] --invoke NAME ['JSON'] [--bytes | --body-file FILE]\n");
  return 2;
}

// Points every per-user folder into one directory, so a run touches nothing else, and answers the
// profile's runtime folder: its single-instance lock and socket are the profile's own, so runs on
// two profiles never hand over to each other. $XDG_RUNTIME_DIR itself stays, as the sound server
// is found through it.
std::optional<std::filesystem::path> use_profile(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  auto abs = std::filesystem::absolute(dir, ec);
  if (ec) return std::nullopt;
  setenv("HOME", abs.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (abs / ".config").c_str(), 1);
  setenv("XDG_DATA_HOME", (abs / ".local/share").c_str(), 1);
  setenv("XDG_CACHE_HOME", (abs / ".cache").c_str(), 1);
  return abs / ".run";
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  std::optional<std::string> name, json, body_file, profile;
  bool bytes = false, serve = false, test_controls = false, after_update = false;
  std::vector<std::string> files{args[0]};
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
    } else if (a == "--serve") {
      serve = true;
    } else if (a == "--test-controls") {
      test_controls = true;
    } else if (a == "--after-update") {
      after_update = true;
    } else if (name && !json) {
      json = a;
    } else if (!name && !a.starts_with("--")) {
      files.push_back(a);
    } else {
      return usage();
    }
  }
  std::filesystem::path runtime;
  if (profile) {
    auto folder = use_profile(*profile);
    if (!folder) {
      std::fprintf(stderr, "the profile folder %s can't be used\n", profile->c_str());
      return 2;
    }
    runtime = *folder;
  }
  if (test_controls && (!serve || name)) return usage();
  if (after_update && name) return usage();
  if (!name) {
#ifdef QUAV_WITH_HOSTS
    // The same start again, for the new executable a kept update starts.
    std::vector<std::string> again;
    for (std::size_t i = 1; i < args.size(); ++i)
      if (args[i] != "--after-update") again.push_back(args[i]);
    quav::app::remember_start_arguments(std::move(again));
    // The window loads all its libraries before anything else, so that a missing one is named here
    // and the start ends cleanly; the served mode loads each as it is first called.
    if (!serve) {
      if (auto loaded = quav::lazy::load_all(); !loaded) {
        std::fprintf(stderr, "%s can't open its window: %s\n", quav::app::kProductName, loaded.error().c_str());
        return 1;
      }
    }
    const quav::app::StartOptions start{.after_update = after_update};
    return serve ? quav::app::run_served(files, {.test_controls = test_controls}, runtime, start)
                 : quav::app::run_desktop(files, runtime, start);
#else
    (void)serve;
    (void)runtime;
    std::fprintf(stderr, "no window host is part of this build: only --invoke runs\n");
    return usage();
#endif
  }

  // The one command that takes raw bytes reads them from standard input unless told otherwise.
  if (*name == "tab_text_encoding" && !json && !body_file) bytes = true;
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

  // One instance per profile: a command beside a running instance would share its library, and
  // the library's clean-up at open would take the copies of imports still on their way in. Without
  // a usable lock the command runs alone rather than not at all, as a window start does.
  auto lock = quav::shell::SingleInstance::claim_alone(
      runtime.empty() ? quav::shell::SingleInstance::default_folder(quav::kAppIdentifier)
                      : runtime / quav::kAppIdentifier);
  if (!lock && lock.error().kind == quav::shell::ClaimError::Kind::OtherInstance) {
    std::fprintf(stderr, "%s is already running on this profile; %s was not run\n", quav::app::kProductName,
                 name->c_str());
    return 1;
  }

  auto services = quav::app::default_services();
  services.arguments = {args[0]};
  // One command needs few workers, and the pools make all their threads at start.
  services.task_threads = 2;
  services.blocking_threads = 4;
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
    case quav::shell::Answer::Kind::Json: std::printf("%s\n", quav::dump_json(answer.json).c_str()); return 0;
    case quav::shell::Answer::Kind::Bytes: std::fwrite(answer.bytes.data(), 1, answer.bytes.size(), stdout); return 0;
    case quav::shell::Answer::Kind::Error: std::printf("%s\n", quav::dump_json(answer.json).c_str()); return 1;
  }
  return 1;
}
