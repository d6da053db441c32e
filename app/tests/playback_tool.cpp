// quav_play PIECE.json [SECONDS]
// Starts the whole application without a window, loads the engine piece (the `piece` argument of
// engine_load) and plays it on the system's default output for SECONDS (default: the piece's
// length plus one second, at most 60), printing the answers and the anchors it receives.
// $QUAV_AUDIO_BACKEND picks the device layer ("pulse" unless set); the user's folders are used.
#include <chrono>
#include <cstdio>
#include <thread>

#include "app/dispatch/dispatch.hpp"
#include "app/lib.hpp"
#include "app/playback/audio.hpp"
#include "base/fs.hpp"
#include "base/json.hpp"
#include "engine/control.hpp"
#include "shell/fake_host.hpp"
#include "shell/log.hpp"

namespace {

using namespace quav;

std::string answer_text(const shell::Answer& a) {
  if (a.kind == shell::Answer::Kind::Error)
    return "rejected: " + (a.json.is_string() ? a.json.get<std::string>() : a.json.dump());
  return a.json.dump();
}

// The piece's length at its tempo map, in seconds.
double piece_seconds(const nlohmann::json& piece) {
  auto request = engine::load_request_from_json(piece);
  if (!request) return 0;
  auto built = engine::build_piece(std::move(*request));
  return built ? built->end_seconds() : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: quav_play PIECE.json [SECONDS]\n");
    return 2;
  }
  auto text = read_file(argv[1], 64u << 20);
  if (!text) {
    std::fprintf(stderr, "%s: %s\n", argv[1], text.error().c_str());
    return 2;
  }
  auto piece = parse_json_strict(*text);
  if (!piece) {
    std::fprintf(stderr, "%s: %s\n", argv[1], piece.error().c_str());
    return 2;
  }
  const double seconds = argc == 3 ? std::atof(argv[2]) : std::min(piece_seconds(*piece) + 1.0, 60.0);

  auto context = app::build_context_on_large_stack();
  if (!context) {
    std::fprintf(stderr, "%s\n", context.error().c_str());
    return 1;
  }
  app::AppPaths paths = app::resolve_app_paths();
  shell::Logger::init(paths.logs.value_or(std::filesystem::path{}), app::kProductName);
  shell::FakeHost host;
  int status = 0;
  {
    app::App a(host, std::move(*context), std::move(paths), app::default_services());
    app::install_handlers(a);
    if (auto st = app::setup_app(a); !st) {
      std::fprintf(stderr, "setup failed: %s\n", st.error().c_str());
      return 1;
    }
    auto audio = a.state<app::Audio>();
    std::printf("output: %s\n",
                answer_text(host.invoke_json("audio_output", nlohmann::ordered_json::object()).get()).c_str());
    if (auto bank = audio->gm_bank_status->wait_for(std::chrono::seconds(60)))
      std::printf("General-MIDI bank: %s\n", bank->loaded ? "loaded" : bank->error.c_str());
    nlohmann::ordered_json load = nlohmann::ordered_json::object();
    load["piece"] = nlohmann::ordered_json::parse(piece->dump());
    load["generation"] = 1;
    const std::string loaded = answer_text(host.invoke_json("engine_load", load).get());
    const std::string played = answer_text(host.invoke_json("engine_play", nlohmann::ordered_json::object()).get());
    std::printf("engine_load: %s\nengine_play: %s\n", loaded.c_str(), played.c_str());
    if (loaded != "null" || played != "null") status = 1;
    std::this_thread::sleep_for(std::chrono::duration<double>(status == 0 ? seconds : 0));
    std::size_t anchors = 0;
    nlohmann::ordered_json last;
    for (const auto& e : host.emitted_named("engine-anchor")) {
      anchors += e.payload.size();
      if (!e.payload.empty()) last = e.payload.back();
    }
    std::printf("anchors: %zu, last: %s\n", anchors, last.dump().c_str());
    app::run_exit_sequence(a);
  }
  return status;
}
