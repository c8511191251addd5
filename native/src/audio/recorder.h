// The native recorder behind the four audio commands.
#pragma once

#include "audio/audio_host.h"
#include "audio/recorder_state.h"
#include "audio/result.h"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vismo::audio {

using Sleep = std::function<void(std::chrono::milliseconds)>;
using Log = std::function<void(std::string_view line)>;

void sleepFor(std::chrono::milliseconds duration);  // the real clock
void logToStderr(std::string_view line);

// One entry of list_audio_devices: the device's position among the
// input-capable devices (or "default") and its name.
struct AudioDevice {
    std::string id;
    std::string name;
    friend bool operator==(const AudioDevice&, const AudioDevice&) = default;
};

inline constexpr std::chrono::milliseconds kStopSettleTime{200};
inline constexpr std::chrono::milliseconds kCapturePollInterval{50};

class AudioRecorder {
public:
    AudioRecorder(AudioRecorderState& state, std::shared_ptr<AudioHost> host, Sleep sleep = sleepFor,
                  Log log = logToStderr);
    // Ends a running capture and waits for its thread.
    ~AudioRecorder();
    AudioRecorder(const AudioRecorder&) = delete;
    AudioRecorder& operator=(const AudioRecorder&) = delete;

    std::vector<AudioDevice> listDevices();
    // Returns at once; capture goes on on its own thread. A device that then
    // fails shows only as an empty recording at the stop.
    Status start(const std::optional<std::string>& deviceId);
    // Base64 of the finished WAV file.
    Result<std::string> stop();
    bool isRecording() const { return state_.is_recording.load(); }

    // Waits until the capture thread of the last start has ended.
    void joinCaptureThread();

private:
    void capture(std::optional<std::string> deviceId);
    void giveUp(std::string_view line);

    AudioRecorderState& state_;
    std::shared_ptr<AudioHost> host_;
    Sleep sleep_;
    Log log_;
    std::mutex threadMutex_;  // guards captureThread_
    std::thread captureThread_;
};

}  // namespace vismo::audio
