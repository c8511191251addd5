// The real audio host: Qt Multimedia, which sits on CoreAudio on macOS and on
// PulseAudio on Linux.
#pragma once

#include "audio/audio_host.h"

#include <memory>

namespace vismo::audio {

std::shared_ptr<AudioHost> makeQtAudioHost();

}  // namespace vismo::audio
