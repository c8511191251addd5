// An audio host whose devices, formats and failures a test sets up, and whose
// open stream the test feeds by hand in place of the audio system's thread.
#pragma once

#include "audio/audio_host.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vismo::audio::testing {

// What one fake device reports. A nullopt name stands for an unnamed device, and configFails makes
// defaultInputConfig fail for it.
struct FakeDevice {
    std::optional<std::string> name;
    // Unless a test overrides it: 48000 Hz, one channel, Float32, labelled "F32".
    StreamConfig config{48000, 1, SampleFormat::Float32, "F32"};
    bool configFails = false;
};

class FakeAudioHost final : public AudioHost {
public:
    // Set up before the recorder uses the host.
    std::vector<FakeDevice> devices;  // the input-capable ones, in host order
    bool enumerationFails = false;
    std::optional<FakeDevice> defaultDevice;
    bool openFails = false;
    bool playFails = false;

    // Each call wraps fresh copies of the specs in new Device objects, so changing devices
    // afterwards does not alter devices already handed out.
    Result<std::vector<DevicePtr>> inputDevices() override {
        if (enumerationFails) return Result<std::vector<DevicePtr>>::failure("enumeration failed");
        std::vector<DevicePtr> out;
        for (const auto& d : devices) out.push_back(std::make_shared<Device>(d));
        return out;
    }

    DevicePtr defaultInputDevice() override {
        // No default device is reported as a null pointer.
        if (!defaultDevice) return nullptr;
        return std::make_shared<Device>(*defaultDevice);
    }

    Result<StreamConfig> defaultInputConfig(const HostDevice& device) override {
        // Assumes the device came from this host; only such a Device carries a FakeDevice spec.
        const FakeDevice& d = static_cast<const Device&>(device).spec;
        if (d.configFails) return Result<StreamConfig>::failure("no default config");
        return d.config;
    }

    // Ignores the requested config and the error callback. It records the device name ("" for an
    // unnamed one) and keeps onData under the lock, so deliver can later feed the recorder.
    Result<std::unique_ptr<InputStream>> openInputStream(const HostDevice& device,
                                                         const StreamConfig&, DataCallback onData,
                                                         ErrorCallback) override {
        // Checked before anything is recorded, so a refused open leaves openedName_ and onData_
        // unchanged.
        if (openFails) return Result<std::unique_ptr<InputStream>>::failure("device busy");
        std::lock_guard lock(mutex_);
        openedName_ = static_cast<const Device&>(device).spec.name.value_or("");
        onData_ = std::move(onData);
        std::unique_ptr<InputStream> stream = std::make_unique<Stream>(*this);
        return stream;
    }

    // Blocks (at most 5 s) until a stream plays; false when none did.
    bool waitUntilPlaying() {
        std::unique_lock lock(mutex_);
        // wait_for with a predicate returns the predicate's value at the deadline, which is false
        // if no stream ever played within 5 s.
        return changed_.wait_for(lock, std::chrono::seconds(5), [&] { return playing_; });
    }

    // Hands a buffer to the data callback as the audio system would.
    void deliver(std::span<const std::byte> bytes) {
        DataCallback callback;
        {
            std::lock_guard lock(mutex_);
            // The callback is copied under the lock and called after the lock is released, so the
            // host's mutex is not held while the recorder's code runs.
            callback = onData_;
        }
        callback(bytes);
    }
    template <typename Sample>
    void deliverSamples(std::initializer_list<Sample> samples) {
        // as_bytes exposes the samples in native byte order; an int16 sample becomes two bytes and
        // a float becomes four.
        deliver(std::as_bytes(std::span(samples.begin(), samples.size())));
    }

    std::string openedName() {
        std::lock_guard lock(mutex_);
        return openedName_;
    }
    bool streamClosed() {
        std::lock_guard lock(mutex_);
        return closed_;
    }

private:
    struct Device final : HostDevice {
        explicit Device(FakeDevice d) : spec(std::move(d)) {}
        std::optional<std::string> name() const override { return spec.name; }
        FakeDevice spec;
    };

    struct Stream final : InputStream {
        explicit Stream(FakeAudioHost& h) : host(h) {}
        // Destroying the stream marks it closed and not playing, which is how streamClosed
        // observes the recorder dropping its stream.
        ~Stream() override {
            std::lock_guard lock(host.mutex_);
            host.playing_ = false;
            host.closed_ = true;
        }
        Status play() override {
            // playFails is read before the lock and leaves playing_ false, so waitUntilPlaying
            // times out in that case.
            if (host.playFails) return Status::failure("cannot start");
            std::lock_guard lock(host.mutex_);
            host.playing_ = true;
            host.closed_ = false;
            // Wakes any waitUntilPlaying call blocked on changed_.
            host.changed_.notify_all();
            return Done{};
        }
        void wait(std::chrono::milliseconds duration) override {
            // Really sleeps, unlike the Rig's clock, which only records the waits it is asked for.
            std::this_thread::sleep_for(duration);
        }
        FakeAudioHost& host;
    };

    std::mutex mutex_;  // guards everything below
    std::condition_variable changed_;
    std::string openedName_;
    DataCallback onData_;
    bool playing_ = false;
    bool closed_ = false;
};

}  // namespace vismo::audio::testing
