/*
 * Runs microphone capture on a worker thread and turns the finished take into Base64 text of a
 * 16-bit WAV file. start clears the shared sample buffer, raises is_recording and launches
 * capture. capture opens the chosen device's input stream with a callback that converts each
 * delivered buffer to floats and appends them under the samples lock. The atomic flag is the only
 * stop signal: capture checks it between stream waits and drops the stream once it falls. stop
 * lowers the flag, pauses for the settle time, then filters, scales and streams the samples
 * through a WavWriter into a Base64Encoder.
 */
#include "audio/recorder.h"

#include "audio/base64.h"
#include "audio/device_id.h"
#include "audio/processing.h"
#include "audio/wav_writer.h"

#include <array>
#include <cstring>
#include <iostream>
#include <sstream>
#include <system_error>

namespace vismo::audio {
namespace {

// Conversion happens before the lock is taken, so the append is the only work done under it.
// Trailing bytes that do not fill a whole Sample are ignored: 7 bytes of Int16 give 3 samples.
// memcpy reads each sample without assuming any alignment of the byte span.
template <typename Sample, typename Convert>
void appendConverted(AudioRecorderState& state, std::span<const std::byte> bytes, Convert convert) {
    // Buffers delivered while the flag is down are discarded.
    if (!state.is_recording.load()) return;
    const std::size_t count = bytes.size() / sizeof(Sample);
    std::vector<float> converted(count);
    for (std::size_t i = 0; i < count; ++i) {
        Sample s;
        std::memcpy(&s, bytes.data() + i * sizeof(Sample), sizeof(Sample));
        converted[i] = convert(s);
    }
    auto samples = state.samples.lock();
    samples->insert(samples->end(), converted.begin(), converted.end());
}

// The data callback for a sample format, or none when it is not supported.
std::optional<DataCallback> converterFor(SampleFormat format, AudioRecorderState& state) {
    switch (format) {
        case SampleFormat::Int16:
            // Each callback holds the state by reference, so the state must outlive the stream
            // that calls it.
            return [&state](std::span<const std::byte> b) {
                appendConverted<std::int16_t>(state, b, [](std::int16_t s) {
                    // Full positive scale 32767 becomes 1.0, and 16384 becomes about 0.5.
                    return static_cast<float>(s) / 32767.0f;
                });
            };
        case SampleFormat::Int32:
            return [&state](std::span<const std::byte> b) {
                appendConverted<std::int32_t>(state, b, [](std::int32_t s) {
                    // Multiplies by 1/2^31, so 1073741824 becomes 0.5.
                    return static_cast<float>(s) * (1.0f / 2147483648.0f);
                });
            };
        case SampleFormat::Float32:
            return [&state](std::span<const std::byte> b) {
                appendConverted<float>(state, b, [](float s) { return s; });
            };
        case SampleFormat::Other:
            break;
    }
    // Other, or any value the switch does not list, yields no callback, and capture then gives up.
    return std::nullopt;
}

}  // namespace

// The default Sleep; the constructor accepts another, so stop's settle pause can be replaced.
void sleepFor(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

void logToStderr(std::string_view line) { std::cerr << line << std::endl; }

// state is held by reference and must outlive the recorder.
AudioRecorder::AudioRecorder(AudioRecorderState& state, std::shared_ptr<AudioHost> host, Sleep sleep,
                             Log log)
    : state_(state), host_(std::move(host)), sleep_(std::move(sleep)), log_(std::move(log)) {}

AudioRecorder::~AudioRecorder() {
    // Lowering the flag first lets the capture loop end; otherwise the join would wait for as long
    // as the flag stayed up.
    state_.is_recording.store(false);
    joinCaptureThread();
}

void AudioRecorder::joinCaptureThread() {
    // The mutex keeps this join from racing with start replacing captureThread_.
    std::lock_guard lock(threadMutex_);
    if (captureThread_.joinable()) captureThread_.join();
}

// Ids are positions in inputDevices as decimal strings, and unnamed devices get "Device N". If
// that list fails or is empty, only a "default" entry for the default device is offered, or
// nothing when there is none.
std::vector<AudioDevice> AudioRecorder::listDevices() {
    std::vector<AudioDevice> entries;
    auto devices = host_->inputDevices();
    if (devices.ok()) {
        for (std::size_t i = 0; i < devices.value().size(); ++i) {
            const std::string number = std::to_string(i);
            entries.push_back({number, devices.value()[i]->name().value_or("Device " + number)});
        }
    }
    if (entries.empty()) {
        if (DevicePtr fallback = host_->defaultInputDevice()) {
            entries.push_back({"default", fallback->name().value_or("Default Microphone")});
        }
    }
    return entries;
}

Status AudioRecorder::start(const std::optional<std::string>& deviceId) {
    if (state_.is_recording.load()) return Status::failure("Already recording");
    std::lock_guard lock(threadMutex_);
    // The flag is down, so the previous capture thread is already closing its
    // stream; wait for it so that its last buffers cannot reach the new take.
    if (captureThread_.joinable()) captureThread_.join();
    // Cleared before the flag rises, so the new take starts empty.
    state_.samples.lock()->clear();
    state_.is_recording.store(true);
    try {
        // deviceId is captured by value, so the thread keeps its own copy after the caller's
        // reference is gone.
        captureThread_ = std::thread([this, deviceId] { capture(deviceId); });
    } catch (const std::system_error& e) {
        // Lowered again so that a failed launch does not leave isRecording reporting true.
        state_.is_recording.store(false);
        return Status::failure(std::string("Could not start the capture thread: ") + e.what());
    }
    return Done{};
}

// Dropping the flag makes isRecording false, and stop then finds no samples.
void AudioRecorder::giveUp(std::string_view line) {
    log_(line);
    state_.is_recording.store(false);
}

void AudioRecorder::capture(std::optional<std::string> deviceId) {
    const DeviceChoice choice = chooseDevice(deviceId);
    DevicePtr device;
    // With no position the default device is used; a position past the end of the list leaves
    // device null.
    if (!choice.position) {
        device = host_->defaultInputDevice();
    } else if (auto devices = host_->inputDevices(); devices.ok()) {
        if (*choice.position < devices.value().size()) device = devices.value()[*choice.position];
    }
    if (!device) return giveUp("🎤 No input device available");

    auto config = host_->defaultInputConfig(*device);
    if (!config.ok()) return giveUp("🎤 Failed to get the default input config: " + config.error());
    // Stored before the stream opens, because stop reads them for the WAV header.
    state_.sample_rate.set(config.value().sampleRate);
    state_.channels.set(config.value().channels);

    std::optional<DataCallback> onData = converterFor(config.value().format, state_);
    if (!onData) return giveUp("🎤 Unsupported sample format: " + config.value().formatName);
    // The callback holds its own copy of log_ rather than a pointer to the recorder.
    ErrorCallback onError = [log = log_](const std::string& message) {
        log("🎤 Stream error: " + message);
    };
    auto stream = host_->openInputStream(*device, config.value(), std::move(*onData), onError);
    if (!stream.ok()) return giveUp("🎤 Failed to open the input stream: " + stream.error());
    if (auto played = stream.value()->play(); !played.ok()) {
        return giveUp("🎤 Failed to start the input stream: " + played.error());
    }

    log_("🎤 Recording started!");
    while (state_.is_recording.load()) stream.value()->wait(kCapturePollInterval);

    // Reached once stop or the destructor has lowered the flag.
    const std::size_t collected = state_.samples.lock()->size();
    log_("🎤 Recording stopped, " + std::to_string(collected) + " samples collected");
    // Releases the stream here on the capture thread, before the thread ends and can be joined.
    stream.value().reset();
}

Result<std::string> AudioRecorder::stop() {
    log_("🎤 Stopping recording...");
    state_.is_recording.store(false);
    // Gives the capture side time to notice the flag and deliver its last buffers before the lock
    // below is taken.
    sleep_(kStopSettleTime);

    // Held to the end: nothing may change the take while it is processed.
    auto samples = state_.samples.lock();
    const std::uint32_t sampleRate = state_.sample_rate.get();
    const std::uint16_t channels = state_.channels.get();
    // An empty take is also what a capture that gave up leaves behind.
    if (samples->empty()) return Result<std::string>::failure("No audio recorded - samples empty");

    // The filter runs twice, once for the peak and once while writing, so
    // no filtered copy of the whole take is kept.
    const float peak = filteredPeak(*samples, sampleRate);
    const float gain = gainFor(peak);
    std::ostringstream line;
    line << "🎤 Audio processing: peak=" << peak << ", gain=" << gain << "x";
    log_(line.str());

    // The file goes straight into its Base64 text, with no copy of it in
    // between.
    Base64Encoder base64;
    base64.reserveFor(WavWriter::fileSize(channels, samples->size()));
    // The declared count is every interleaved sample, so finalize checks that it ends on a whole
    // frame.
    auto writer = WavWriter::create({channels, sampleRate}, samples->size(), base64);
    if (!writer.ok()) return Result<std::string>::failure("WAV writer error: " + writer.error());
    std::optional<std::string> writeError;
    // Each chunk from filterInChunks must be no longer than kFilterChunk, the size of this buffer.
    std::array<std::int16_t, kFilterChunk> pcm;
    filterInChunks(*samples, sampleRate, [&](std::span<const float> chunk) {
        // The callback cannot abort the loop, so after the first write failure the remaining
        // chunks are skipped.
        if (writeError) return;
        const std::span<std::int16_t> out(pcm.data(), chunk.size());
        convertToPcm16(chunk, gain, out);
        if (auto written = writer.value().writeSamples(out); !written.ok()) writeError = written.error();
    });
    if (writeError) return Result<std::string>::failure("WAV write error: " + *writeError);
    // Fails unless every declared sample was written.
    if (auto done = writer.value().finalize(); !done.ok()) {
        return Result<std::string>::failure("WAV finalize error: " + done.error());
    }
    return std::move(base64).finish();
}

}  // namespace vismo::audio
