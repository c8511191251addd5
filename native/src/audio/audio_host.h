// What the recorder needs from an audio system: the input-capable devices in
// the host's order, the default input device, a device's default input
// configuration, and an input stream that delivers interleaved samples.
// The Qt Multimedia host is the real one; tests use a fake.
#pragma once

#include "audio/result.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vismo::audio {

enum class SampleFormat { Int16, Int32, Float32, Other };

struct StreamConfig {
    std::uint32_t sampleRate = 0;
    std::uint16_t channels = 0;
    SampleFormat format = SampleFormat::Other;
    // How the audio system calls the format, for the log.
    std::string formatName;
};

// A device as the host knows it. The recorder only reads the name.
class HostDevice {
public:
    virtual ~HostDevice() = default;
    // Empty when the audio system cannot tell.
    virtual std::optional<std::string> name() const = 0;
};
using DevicePtr = std::shared_ptr<const HostDevice>;

// Whole samples in the stream's format, interleaved, in delivery order.
using DataCallback = std::function<void(std::span<const std::byte> samples)>;
using ErrorCallback = std::function<void(const std::string& message)>;

class InputStream {
public:
    virtual ~InputStream() = default;  // closes the stream
    virtual Status play() = 0;
    // Waits about this long while the stream keeps delivering. Streams that
    // need an event loop on the opening thread run it here.
    virtual void wait(std::chrono::milliseconds duration) = 0;
};

class AudioHost {
public:
    virtual ~AudioHost() = default;
    virtual Result<std::vector<DevicePtr>> inputDevices() = 0;
    virtual DevicePtr defaultInputDevice() = 0;  // null when there is none
    virtual Result<StreamConfig> defaultInputConfig(const HostDevice& device) = 0;
    // Called on the capture thread; the stream lives and dies there.
    virtual Result<std::unique_ptr<InputStream>> openInputStream(const HostDevice& device,
                                                                 const StreamConfig& config,
                                                                 DataCallback onData,
                                                                 ErrorCallback onError) = 0;
};

}  // namespace vismo::audio
