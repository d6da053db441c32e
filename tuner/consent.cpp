/*
 * Turns a microphone access value into its fixed text, with "undecided" for a value outside the
 * enum.
 */
#include "tuner/consent.hpp"

namespace quav::tuner {

std::string_view access_text(MicrophoneAccess access) {
  switch (access) {
    case MicrophoneAccess::Undecided: return "undecided";
    case MicrophoneAccess::Allowed: return "allowed";
    case MicrophoneAccess::Denied: return "denied";
  }
  return "undecided";
}

}  // namespace quav::tuner
