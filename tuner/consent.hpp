#pragma once
// Microphone consent. Linux has no system-wide microphone switch, so the system's source
// always answers allowed; tests and test builds put a settable source in its place.
#include <atomic>
#include <cstdint>
#include <string_view>

namespace quav::tuner {

// `Undecided` is never the answer of a consent source; the front end shows it as waiting.
enum class MicrophoneAccess : std::uint8_t { Undecided, Allowed, Denied };

// "undecided", "allowed", "denied"
std::string_view access_text(MicrophoneAccess access);

class MicrophoneConsent {
 public:
  virtual ~MicrophoneConsent() = default;
  // Any thread; read afresh on every tuner pass and for every state answered to a command.
  virtual MicrophoneAccess microphone_access() = 0;
};

class SystemMicrophoneConsent final : public MicrophoneConsent {
 public:
  MicrophoneAccess microphone_access() override { return MicrophoneAccess::Allowed; }
};

class SettableMicrophoneConsent final : public MicrophoneConsent {
 public:
  explicit SettableMicrophoneConsent(MicrophoneAccess access = MicrophoneAccess::Allowed) : access_(access) {}
  void set(MicrophoneAccess access) { access_ = access; }
  MicrophoneAccess microphone_access() override { return access_.load(); }

 private:
  std::atomic<MicrophoneAccess> access_;
};

}  // namespace quav::tuner
