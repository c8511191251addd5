// The four audio commands of the bridge: start_recording, stop_recording,
// is_recording and list_audio_devices.
#pragma once

#include "audio/audio_host.h"
#include "audio/recorder.h"
#include "audio/recorder_state.h"
#include "core/command_table.h"

#include <memory>

namespace vismo {

// Records through the platform's audio system (Qt Multimedia).
void registerAudioCommands(CommandTable& table, AudioRecorderState& state);

// The same commands on a given host and clock.
void registerAudioCommands(CommandTable& table, AudioRecorderState& state,
                           std::shared_ptr<audio::AudioHost> host,
                           audio::Sleep sleep = audio::sleepFor,
                           audio::Log log = audio::logToStderr);

}  // namespace vismo
