/*
 * Builders shared by the tone tests: a minimal amp model as JSON text, and a shortcut from a
 * PreparedTone to a finished chain.
 */
#pragma once
#include <nlohmann/json.hpp>

#include <memory>
#include <string>

#include "engine/tone/tone_chain.hpp"

namespace quav::tone::testing {

// An amp model that passes its input through unchanged: a one-tap Linear model.
inline std::string identity_model(double rate, std::optional<double> loudness = std::nullopt) {
  nlohmann::json j = {{"version", "0.5.0"},
                      {"architecture", "Linear"},
                      {"config", {{"receptive_field", 1}, {"bias", false}}},
                      {"weights", {1.0}},
                      {"sample_rate", rate}};
  // Without a loudness the key is left out entirely, so the chain keeps a loudness gain of 1.
  if (loudness) j["metadata"] = {{"loudness", *loudness}};
  return j.dump();
}

inline std::shared_ptr<const PreparedTone> tone(PreparedTone t) {
  return std::make_shared<const PreparedTone>(std::move(t));
}

// A tone that cannot be built throws with its message, so a bad fixture fails there.
inline std::unique_ptr<ToneChain> chain(PreparedTone t, std::uint32_t rate = 48000) {
  auto c = build_tone(tone(std::move(t)), rate);
  if (!c.ok()) throw std::runtime_error(c.error());
  return std::move(*c);
}

}  // namespace quav::tone::testing
