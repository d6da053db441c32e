// quav_make_packs: builds the shipped sound packs from the General-MIDI SoundFont. Each
// instrument is rendered note by note (every few semitones, a few velocity layers) into FLAC
// files with an SFZ file and a "pack.json" per pack; one pack also gets a tone (an amp model
// and a cabinet response made in tone_files.cpp). Exits 0 without building anything, saying
// why, when no SoundFont is installed.
//
// A guitar or bass note is rendered with its key held until it has died away (or for at most
// `Plan::hold` seconds, the last of them faded out), so the sampler's own release ends it when
// the key is let go. Each layer is levelled against the sampler's velocity rule, so that the
// level rises with velocity across the layers' boundaries as it does inside a layer.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <numbers>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/fs.hpp"
#include "engine/beat.hpp"
#include "packs/tools/audio_files.hpp"
#include "packs/tools/fluid_credits.hpp"
#include "packs/tools/tone_files.hpp"
#include "sf2_synth/synthesizer.hpp"

namespace {

namespace fs = std::filesystem;
using quav::packs::audio_files::WavFormat;
using OJson = nlohmann::ordered_json;

constexpr std::uint32_t kRate = 44100;
constexpr double kFloorDb = -70;                   // below its own peak: where a note's tail is cut
constexpr std::size_t kAttackFrames = kRate / 10;  // the window a layer's level is measured over
constexpr float kSamplePeak = 0.891f;      // -1 dBFS: each sample file's peak; its region's volume sets its level
constexpr float kInstrumentPeak = 0.708f;  // -3 dBFS: the loudest note of an instrument, as played

struct Layer {
  std::uint8_t velocity, lovel, hivel;  // rendered at `velocity`, played over lovel..hivel
};

// The velocity at which the sampler plays a layer at its sample's level (as
// engine/sampler/region.cpp chooses it); the sampler's gain is 2.15^(steps from it / 16).
int reference_velocity(const Layer& l) {
  const int lo = l.lovel, hi = std::max(l.lovel, l.hivel);
  if (lo < 80 && hi >= 79) return 79;
  if (lo < 48 && hi >= 47) return 47;
  if (lo < 96 && hi >= 95) return 95;
  return (lo + hi) / 2;
}
double velocity_gain(int steps) { return std::pow(2.15, steps / 16.0); }

// One instrument to render: a General-MIDI program (or the drum channel) and its notes.
struct Plan {
  std::string pack_folder, id, name, role, sample_folder;
  std::vector<std::string> uses;
  int program = 0;  // -1: the percussion channel
  std::vector<int> keys;
  std::vector<Layer> layers;
  // Melodic: the longest a note is rendered with its key held, and the fade-out that ends one
  // still sounding then. Drums: each hit is rendered whole, key-up included, for its own
  // length (`hold` unused); `fade` ends one still sounding then.
  double hold = 8.0, fade = 2.0;
};

struct Rendered {
  int key;
  std::size_t layer;
  std::vector<float> mono;
  double attack = 0;  // RMS of the first kAttackFrames
  float peak = 0;
};

std::vector<int> every(int from, int to, int step) {
  std::vector<int> out;
  for (int k = from; k <= to; k += step) out.push_back(k);
  return out;
}

// The keys the shipped drum beats play, and the General-MIDI kit's core.
std::vector<int> drum_keys() {
  std::set<int> keys;
  for (const auto& beat : quav::engine::shipped_beats())
    for (const auto& hit : beat.hits) keys.insert(hit.key);
  for (int k = 35; k <= 59; ++k) keys.insert(k);
  return {keys.begin(), keys.end()};
}

bool is_cymbal(int key) {
  return key == 49 || key == 51 || key == 52 || key == 53 || key == 55 || key == 57 || key == 59;
}

Rendered render_note(const std::shared_ptr<const quav::sf2_synth::SoundFont>& font, const Plan& plan, int key,
                     std::size_t layer) {
  using quav::sf2_synth::Synthesizer;
  auto synth = Synthesizer::create(font, {static_cast<std::int32_t>(kRate), 64, 64});
  if (!synth.ok()) return {key, layer, {}};
  Synthesizer& s = **synth;
  const bool drums = plan.program < 0;
  const int channel = drums ? 9 : 0;
  if (!drums) s.handle_midi(channel, 0xC0, plan.program, 0);
  // A drum's key-up is part of its hit; a melodic note's release is the sampler's.
  const double hold = drums ? (is_cymbal(key) ? 2.4 : 1.0) : plan.hold;
  const auto held = static_cast<std::size_t>(hold * kRate), tail = static_cast<std::size_t>(drums ? 0.3 * kRate : 0);
  std::vector<float> left(held + tail), right(held + tail);
  s.handle_midi(channel, 0x90, key, plan.layers[layer].velocity);
  s.render(left.data(), right.data(), held);
  s.handle_midi(channel, 0x80, key, 0);
  s.render(left.data() + held, right.data() + held, tail);
  Rendered out{key, layer, std::vector<float>(left.size())};
  std::vector<float>& mono = out.mono;
  for (std::size_t i = 0; i < mono.size(); ++i) mono[i] = 0.5f * (left[i] + right[i]);
  double sum = 0;
  for (std::size_t i = 0; i < std::min(mono.size(), kAttackFrames); ++i) sum += double{mono[i]} * mono[i];
  out.attack = std::sqrt(sum / kAttackFrames);
  for (float v : mono) out.peak = std::max(out.peak, std::fabs(v));

  // Cut the tail once it is far below the note's peak, with a 5 ms fade so the cut never
  // clicks; a note still sounding at the end of its hold fades out over its last seconds.
  const float quiet = out.peak * static_cast<float>(std::pow(10.0, kFloorDb / 20));
  std::size_t end = mono.size();
  while (end > 0 && std::fabs(mono[end - 1]) < quiet) --end;
  std::size_t fade = std::min<std::size_t>(end, kRate / 200);
  if (end + fade > mono.size()) {
    end = mono.size();
    fade = std::min(end, static_cast<std::size_t>(plan.fade * kRate));
  } else {
    end += fade;
  }
  mono.resize(std::max<std::size_t>(end, 1));
  for (std::size_t i = 0; i < fade && i < mono.size(); ++i)
    mono[mono.size() - 1 - i] *= static_cast<float>(0.5 - 0.5 * std::cos(std::numbers::pi * i / fade));
  return out;
}

std::string sample_name(int key, std::size_t layer) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "k%03d_v%zu.flac", key, layer + 1);
  return buf;
}

// The key range a sampled note covers: half way to its neighbours, the ends stretched.
std::pair<int, int> key_range(const std::vector<int>& keys, std::size_t i, bool drums) {
  if (drums) return {keys[i], keys[i]};
  const int lo = i == 0 ? std::max(0, keys[i] - 12) : (keys[i - 1] + keys[i]) / 2 + 1;
  const int hi = i + 1 == keys.size() ? std::min(127, keys[i] + 12) : (keys[i] + keys[i + 1]) / 2;
  return {lo, hi};
}

// A region's volume (dB) by its key and layer.
using Volumes = std::map<std::pair<int, std::size_t>, double>;

std::string sfz_text(const Plan& plan, const Volumes& volumes) {
  const bool drums = plan.program < 0;
  std::string s =
      "// " + plan.name + ": rendered by quav_make_packs from FluidR3_GM.sf2, " +
      (drums ? std::string("the General-MIDI drum kit") : "General-MIDI program " + std::to_string(plan.program + 1)) +
      ".\n#define $RELEASE " + (drums ? "0.4" : "0.3") + "\n<control>\ndefault_path=" + plan.sample_folder +
      "/\n<global>\nampeg_release=$RELEASE\n";
  for (std::size_t l = 0; l < plan.layers.size(); ++l) {
    s += "\n<group> lovel=" + std::to_string(plan.layers[l].lovel) + " hivel=" + std::to_string(plan.layers[l].hivel) +
         "\n";
    for (std::size_t i = 0; i < plan.keys.size(); ++i) {
      const auto [lo, hi] = key_range(plan.keys, i, drums);
      char volume[32];
      std::snprintf(volume, sizeof volume, "%.2f", volumes.at({plan.keys[i], l}));
      s += "<region> sample=" + sample_name(plan.keys[i], l) + " lokey=" + std::to_string(lo) +
           " hikey=" + std::to_string(hi) + " pitch_keycenter=" + std::to_string(plan.keys[i]) + " volume=" + volume +
           "\n";
    }
  }
  return s;
}

bool write(const fs::path& path, const std::string& bytes) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// Runs body(0..n-1) on the machine's processors.
template <typename Body>
void in_parallel(std::size_t n, Body body) {
  std::atomic<std::size_t> next{0};
  std::vector<std::jthread> workers;
  const unsigned count = std::max(2u, std::thread::hardware_concurrency());
  for (unsigned w = 0; w < count; ++w)
    workers.emplace_back([&] {
      for (std::size_t j; (j = next.fetch_add(1)) < n;) body(j);
    });
}

// Renders every note of every plan and writes each sample peaking at -1 dBFS, its level set by
// its region's volume. A key's top layer keeps the font's level (each instrument scaled as a
// whole so its loudest note peaks at -3 dBFS); each lower layer sits below it by what the
// sampler's velocity rule gives between the layers' reference velocities, measured over the
// attack, so no velocity step across a boundary is softer than one inside a layer.
bool render_all(const std::shared_ptr<const quav::sf2_synth::SoundFont>& font, const std::vector<Plan>& plans,
                const fs::path& out) {
  struct Job {
    const Plan* plan;
    int key;
    std::size_t layer;
    Rendered result;
    double gain = 1;  // from the font's level to the played level
    bool kept = false;
  };
  std::vector<Job> jobs;
  for (const Plan& p : plans)
    for (std::size_t l = 0; l < p.layers.size(); ++l)
      for (int k : p.keys) jobs.push_back(Job{&p, k, l, {}});
  in_parallel(jobs.size(),
              [&](std::size_t j) { jobs[j].result = render_note(font, *jobs[j].plan, jobs[j].key, jobs[j].layer); });

  std::vector<Volumes> volumes(plans.size());
  for (std::size_t pi = 0; pi < plans.size(); ++pi) {
    const Plan& p = plans[pi];
    float peak = 0;
    std::map<int, float> key_peaks, quietest_layers;
    std::map<int, const Job*> top;  // each key's layer with the highest reference velocity
    for (const Job& j : jobs) {
      if (j.plan != &p) continue;
      float& key_peak = key_peaks[j.key];
      key_peak = std::max(key_peak, j.result.peak);
      peak = std::max(peak, key_peak);
      const auto [q, first] = quietest_layers.emplace(j.key, j.result.peak);
      if (!first) q->second = std::min(q->second, j.result.peak);
      const Job*& t = top[j.key];
      if (!t || reference_velocity(p.layers[j.layer]) > reference_velocity(p.layers[t->layer])) t = &j;
    }
    if (peak <= 0) {
      std::fprintf(stderr, "quav_make_packs: %s rendered silent\n", p.name.c_str());
      return false;
    }
    // A key the font leaves (nearly) silent, at any layer, is left out, so the kit map lends it a
    // related drum.
    Plan kept = p;
    kept.keys.clear();
    for (int k : p.keys)
      if (key_peaks[k] > peak * 1e-3f && quietest_layers[k] > 0) kept.keys.push_back(k);
    double loudest = 0;
    for (Job& j : jobs) {
      if (j.plan != &p || std::find(kept.keys.begin(), kept.keys.end(), j.key) == kept.keys.end()) continue;
      j.kept = true;
      const Job& t = *top[j.key];
      const int steps = reference_velocity(p.layers[j.layer]) - reference_velocity(p.layers[t.layer]);
      if (j.result.attack > 0 && t.result.attack > 0) j.gain = t.result.attack * velocity_gain(steps) / j.result.attack;
      loudest = std::max(loudest, j.gain * j.result.peak);
    }
    for (Job& j : jobs) {
      if (!j.kept || j.plan != &p) continue;
      j.gain *= kInstrumentPeak / loudest;
      volumes[pi][{j.key, j.layer}] = 20 * std::log10(j.gain * j.result.peak / kSamplePeak);
    }
    std::error_code ec;
    fs::create_directories(out / p.pack_folder / p.sample_folder, ec);
    if (!write(out / p.pack_folder / (p.id + ".sfz"), sfz_text(kept, volumes[pi]))) return false;
  }

  std::atomic<bool> ok{true};
  in_parallel(jobs.size(), [&](std::size_t i) {
    const Job& j = jobs[i];
    if (!j.kept) return;
    const float gain = kSamplePeak / j.result.peak;
    std::vector<std::int32_t> pcm(j.result.mono.size());
    for (std::size_t f = 0; f < pcm.size(); ++f)
      pcm[f] = static_cast<std::int32_t>(std::lround(std::clamp(j.result.mono[f] * gain, -1.0f, 1.0f) * 32767.0f));
    auto flac = quav::packs::audio_files::flac_file(pcm, 1, kRate, 16);
    const Plan& p = *j.plan;
    if (!flac.ok() || !write(out / p.pack_folder / p.sample_folder / sample_name(j.key, j.layer), *flac)) ok = false;
  });
  return ok;
}

OJson pack_json(const std::string& id, const std::string& name, const std::vector<const Plan*>& plans, OJson tones,
                const std::vector<std::string>& extra_credits) {
  OJson credits =
      OJson::array({std::string(quav::packs::fluid::kAuthor), std::string(quav::packs::fluid::kCopyright),
                    std::string(quav::packs::fluid::kContributors), std::string(quav::packs::fluid::kRendered)});
  for (const auto& c : extra_credits) credits.push_back(c);
  OJson instruments = OJson::array();
  for (const Plan* p : plans)
    instruments.push_back(
        {{"id", p->id}, {"name", p->name}, {"role", p->role}, {"sfz", p->id + ".sfz"}, {"uses", p->uses}});
  return {{"format", 1},
          {"id", id},
          {"name", name},
          {"version", "1.0.0"},
          {"licence", std::string(quav::packs::fluid::kLicence)},
          {"credits", credits},
          {"instruments", instruments},
          {"tones", std::move(tones)}};
}

int usage() {
  std::fputs("usage: quav_make_packs --out <packs folder> --font <FluidR3_GM.sf2> [--font <another place>...]\n",
             stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  fs::path out;
  std::vector<fs::path> fonts;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--out")
      out = argv[i + 1];
    else if (a == "--font")
      fonts.emplace_back(argv[i + 1]);
    else
      return usage();
  }
  if (out.empty() || fonts.empty() || argc % 2 == 0) return usage();
  std::error_code ec;
  const auto font_path =
      std::find_if(fonts.begin(), fonts.end(), [&](const fs::path& p) { return fs::is_regular_file(p, ec); });
  if (font_path == fonts.end()) {
    std::string looked;
    for (const auto& f : fonts) looked += " " + f.string();
    std::printf(
        "shipped sound packs not built: no General-MIDI SoundFont at%s (install fluid-soundfont-gm, "
        "./dev setup does)\n",
        looked.c_str());
    return 0;
  }
  auto font = quav::sf2_synth::sf2_read_bank_file(*font_path);
  if (!font.ok()) {
    std::fprintf(stderr, "quav_make_packs: %s: %s\n", font_path->c_str(), to_string(font.error()).c_str());
    return 1;
  }

  const std::vector<Layer> three = {{50, 1, 63}, {85, 64, 100}, {120, 101, 127}};
  std::vector<Plan> plans = {
      {"Fluid Guitars",
       "steel-acoustic",
       "Steel-String Acoustic",
       "electric",
       "samples/steel",
       {"clean"},
       25,
       every(40, 88, 3),
       three},
      {"Fluid Guitars",
       "clean-electric",
       "Clean Electric",
       "electric",
       "samples/clean",
       {"clean", "crunch"},
       27,
       every(40, 88, 3),
       three},
      {"Fluid Bass",
       "finger-bass",
       "Fingered Electric Bass",
       "bass",
       "samples/finger",
       {"bass"},
       33,
       every(28, 64, 3),
       three},
      {"Fluid Drums",
       "standard-kit",
       "Standard Kit",
       "drums",
       "samples/kit",
       {"drum_room"},
       -1,
       drum_keys(),
       {{60, 1, 72}, {100, 73, 110}, {127, 111, 127}},
       0,  // each drum's own length
       0.3},
  };

  const fs::path building = fs::path(out).concat(".building");
  fs::remove_all(building, ec);
  if (!render_all(*font, plans, building)) {
    std::fprintf(stderr, "quav_make_packs: the packs could not be written to %s\n", building.c_str());
    return 1;
  }

  namespace tf = quav::packs::tone_files;
  WavFormat cab_format{3, 1, tf::kCabinetRate, 4, 32, false};
  bool ok = write(building / "Fluid Guitars" / "tone" / "crunch.nam", tf::crunch_amp_model()) &&
            write(building / "Fluid Guitars" / "tone" / "cabinet.wav",
                  quav::packs::audio_files::wav_file(cab_format,
                                                     quav::packs::audio_files::float_data(tf::cabinet_response())));
  const OJson guitar_tones = OJson::array({{{"id", "crunch"},
                                            {"name", "Crunch Amp"},
                                            {"use", "crunch"},
                                            {"amp", "tone/crunch.nam"},
                                            {"cab", "tone/cabinet.wav"},
                                            {"eq", {{"low", 2}, {"mid", -1}, {"high", 1.5}}},
                                            {"reverb", {{"mix", 0.12}, {"size", 0.4}}},
                                            {"input_db", 0},
                                            {"output_db", -4}},
                                           {{"id", "clean-room"},
                                            {"name", "Clean Room"},
                                            {"use", "clean"},
                                            {"cab", "tone/cabinet.wav"},
                                            {"eq", {{"low", 0}, {"mid", 0}, {"high", 2}}},
                                            {"reverb", {{"mix", 0.2}, {"size", 0.5}}}}});
  const std::vector<std::string> tone_credits = {
      "Crunch Amp: a two-unit WaveNet amp model built by hand (weights set in Quavelin's pack builder, no training): "
      "a gentle treble lift into an asymmetric tanh soft clipper",
      "Cabinet response: synthesised by Quavelin's pack builder (a low resonance, two presence peaks and a 5 kHz "
      "roll-off); the amp model and the cabinet are Quavelin's own and ship under the same terms"};
  const std::pair<fs::path, OJson> manifests[] = {
      {"Fluid Guitars",
       pack_json("fluid-guitars", "Fluid Guitars", {&plans[0], &plans[1]}, guitar_tones, tone_credits)},
      {"Fluid Bass", pack_json("fluid-bass", "Fluid Bass", {&plans[2]}, OJson::array(), {})},
      {"Fluid Drums", pack_json("fluid-drums", "Fluid Drums", {&plans[3]},
                                OJson::array({{{"id", "drum-room"},
                                               {"name", "Drum Room"},
                                               {"use", "drum_room"},
                                               {"reverb", {{"mix", 0.18}, {"size", 0.35}}}}}),
                                {})},
  };
  for (const auto& [folder, manifest] : manifests)
    ok = ok && write(building / folder / "pack.json", manifest.dump(2) + "\n");
  if (!ok) {
    std::fprintf(stderr, "quav_make_packs: the packs could not be written to %s\n", building.c_str());
    return 1;
  }
  // The finished packs replace the old ones in one step each way, so a half-built set never shows.
  fs::remove_all(out, ec);
  fs::rename(building, out, ec);
  if (ec) {
    std::fprintf(stderr, "quav_make_packs: %s: %s\n", out.c_str(), ec.message().c_str());
    return 1;
  }
  write(out / ".built", "");
  std::printf("shipped sound packs built in %s\n", out.c_str());
  return 0;
}
