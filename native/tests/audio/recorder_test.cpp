// The recorder through its four commands, on a fake audio host: device
// choice, sample conversions, the capture thread's failures, and the stop.
#include "audio/audio_commands.h"
#include "fake_audio_host.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

namespace vismo::audio {
namespace {

using testing::FakeAudioHost;
using testing::FakeDevice;

// One recorder on a fake host, reached through the command table, with the
// clock's waits and the log lines recorded instead of slept and printed.
struct Rig {
    // By default, a default device named "Default" and no enumerable devices.
    explicit Rig(FakeDevice defaultDevice = FakeDevice{"Default"},
                 std::vector<FakeDevice> devices = {}) {
        host->defaultDevice = std::move(defaultDevice);
        host->devices = std::move(devices);
    }
    ~Rig() { table.reset(); }  // joins the capture thread before the state goes

    // The table is registered on the first call, with a clock and a log that record into waits and
    // log under the mutex, because the capture thread calls them too. The lambdas capture this, so
    // the Rig must outlive the table.
    CommandResult call(const char* name, QJsonObject args = {}) {
        if (!table) {
            table.emplace();
            registerAudioCommands(
                *table, state, host,
                [this](std::chrono::milliseconds d) {
                    std::lock_guard lock(mutex);
                    waits.push_back(d);
                },
                [this](std::string_view line) {
                    std::lock_guard lock(mutex);
                    log.emplace_back(line);
                });
        }
        const CommandSpec* spec = table->find(QString::fromLatin1(name));
        EXPECT_NE(spec, nullptr) << name;
        // checkArguments returns an error message when the arguments do not fit the command's
        // spec, so each call also checks that the test's arguments are well formed.
        EXPECT_FALSE(CommandTable::checkArguments(*spec, args).has_value()) << name;
        return spec->handler(args);
    }

    // Starts a recording and waits until the fake stream plays.
    bool startAndWaitForStream(QJsonObject args = {}) {
        // The && short-circuits, so the test waits for playback only when the start was accepted.
        return call("start_recording", args).ok() && host->waitUntilPlaying();
    }

    // Waits (bounded) until the capture side has cleared the flag, then for
    // the capture thread itself.
    void waitForCaptureEnd() {
        // Polls at most 500 × 10 ms = 5 s for the capture side to clear is_recording.
        for (int i = 0; i < 500 && state.is_recording.load(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Resetting the table joins the capture thread. A later call registers a fresh table
        // against the same state, so the samples and flag survive.
        table.reset();
    }

    bool logged(const std::string& line) {
        std::lock_guard lock(mutex);
        return std::find(log.begin(), log.end(), line) != log.end();
    }

    std::shared_ptr<FakeAudioHost> host = std::make_shared<FakeAudioHost>();
    AudioRecorderState state;
    std::optional<CommandTable> table;
    std::mutex mutex;  // guards waits and log
    std::vector<std::chrono::milliseconds> waits;
    std::vector<std::string> log;
};

// Fails the test on an error result and then returns no bytes. Otherwise it decodes the Base64
// text strictly into the WAV file's bytes.
std::vector<std::uint8_t> decode(const CommandResult& result) {
    EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error().toStdString());
    if (!result.ok()) return {};
    const QByteArray bytes = QByteArray::fromBase64(result.value().toString().toLatin1(),
                                                    QByteArray::AbortOnBase64DecodingErrors);
    return {bytes.begin(), bytes.end()};
}

std::vector<std::int16_t> pcmOf(const std::vector<std::uint8_t>& wav, std::size_t header) {
    std::vector<std::int16_t> out;
    // Reads little-endian 16-bit pairs from the header onward; the condition i + 1 < size drops an
    // odd trailing byte.
    for (std::size_t i = header; i + 1 < wav.size(); i += 2) {
        out.push_back(static_cast<std::int16_t>(wav[i] | (wav[i + 1] << 8)));
    }
    return out;
}

std::uint32_t le32(const std::vector<std::uint8_t>& b, std::size_t at) {
    // The top byte is widened before the 24-bit shift so it stays in unsigned arithmetic.
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (std::uint32_t{b[at + 3]} << 24);
}

TEST(Recorder, ListsInputDevicesOrFallsBackToTheDefault) {
    struct Case {
        const char* what;
        std::vector<FakeDevice> devices;
        bool enumerationFails;
        std::optional<FakeDevice> defaultDevice;
        QJsonArray want;
    };
    const auto entry = [](const char* id, const char* name) {
        return QJsonObject{{"id", id}, {"name", name}};
    };
    // Enumerated devices are numbered by position, and an unnamed one becomes "Device N". With no
    // enumerable devices, or a failed enumeration, the list falls back to the default device with
    // id "default", named "Default Microphone" when unnamed. With no default either, the list is
    // empty.
    const Case cases[] = {
        {"numbered in host order",
         {{"Built-in Microphone"}, {std::nullopt}, {"USB Headset"}}, false, FakeDevice{"USB Headset"},
         {entry("0", "Built-in Microphone"), entry("1", "Device 1"), entry("2", "USB Headset")}},
        {"none can record", {}, false, FakeDevice{"Line In"}, {entry("default", "Line In")}},
        {"enumeration fails, unnamed default", {{"Mic"}}, true, FakeDevice{std::nullopt},
         {entry("default", "Default Microphone")}},
        {"nothing at all", {}, true, std::nullopt, {}},
    };
    for (const auto& c : cases) {
        // A fresh Rig per case; the host fields are set before the first call registers the
        // commands.
        Rig rig;
        rig.host->devices = c.devices;
        rig.host->enumerationFails = c.enumerationFails;
        rig.host->defaultDevice = c.defaultDevice;
        const auto result = rig.call("list_audio_devices");
        ASSERT_TRUE(result.ok());
        EXPECT_EQ(result.value().toArray(), c.want) << c.what;
    }
}

TEST(Recorder, ChoosesTheDeviceFromTheId) {
    struct Case {
        QJsonValue id;  // Undefined: the argument is absent
        const char* opened;
    };
    // Only decimal positions, optionally with a leading plus, pick an enumerated device. A
    // missing, null, empty, negative or non-numeric id opens the default.
    const Case cases[] = {
        {QJsonValue::Undefined, "System default"},
        {QJsonValue::Null, "System default"},
        {"default", "System default"},
        {"0", "First"},
        {"1", "Second"},
        {"+1", "Second"},
        {"abc", "System default"},
        {"-1", "System default"},
        {"", "System default"},
    };
    for (const auto& c : cases) {
        Rig rig(FakeDevice{"System default"}, {{"First"}, {"Second"}});
        QJsonObject args;
        if (!c.id.isUndefined()) args["deviceId"] = c.id;
        ASSERT_TRUE(rig.startAndWaitForStream(args)) << c.opened;
        EXPECT_EQ(rig.host->openedName(), c.opened) << c.id.toString().toStdString();
    }
}

TEST(Recorder, CaptureThreadGivesUpWhenTheDeviceFails) {
    struct Case {
        const char* what;
        const char* deviceId;
        std::function<void(FakeAudioHost&)> setUp;
        std::string logLine;
    };
    // Position 9 is past the two enumerated devices. In every case the failure happens on the
    // capture thread and shows up only as a log line.
    const Case cases[] = {
        {"position past the end", "9", [](FakeAudioHost&) {}, "🎤 No input device available"},
        {"enumeration fails", "1", [](FakeAudioHost& h) { h.enumerationFails = true; },
         "🎤 No input device available"},
        {"no default device", nullptr, [](FakeAudioHost& h) { h.defaultDevice.reset(); },
         "🎤 No input device available"},
        {"configuration refused", nullptr,
         [](FakeAudioHost& h) { h.defaultDevice->configFails = true; },
         "🎤 Failed to get the default input config: no default config"},
        {"unsupported format", nullptr,
         [](FakeAudioHost& h) { h.defaultDevice->config = {8000, 1, SampleFormat::Other, "U8"}; },
         "🎤 Unsupported sample format: U8"},
        {"stream not opened", nullptr, [](FakeAudioHost& h) { h.openFails = true; },
         "🎤 Failed to open the input stream: device busy"},
        {"stream not started", nullptr, [](FakeAudioHost& h) { h.playFails = true; },
         "🎤 Failed to start the input stream: cannot start"},
    };
    for (const auto& c : cases) {
        Rig rig(FakeDevice{"Default"}, {{"First"}, {"Second"}});
        c.setUp(*rig.host);
        QJsonObject args;
        if (c.deviceId) args["deviceId"] = c.deviceId;
        // start_recording succeeds even though capture will fail, because the failure is found
        // later on the capture thread.
        ASSERT_TRUE(rig.call("start_recording", args).ok()) << c.what;
        rig.waitForCaptureEnd();
        EXPECT_TRUE(rig.logged(c.logLine)) << c.what;
        EXPECT_FALSE(rig.call("is_recording").value().toBool()) << c.what;
        const auto stopped = rig.call("stop_recording");
        ASSERT_FALSE(stopped.ok()) << c.what;
        // A capture that never ran leaves no samples, so the stop reports an empty take.
        EXPECT_EQ(stopped.error(), "No audio recorded - samples empty") << c.what;
    }
}

TEST(Recorder, FlagReadsTrueRightAfterStartEvenWhenCaptureWillFail) {
    Rig rig(FakeDevice{"Default"});
    rig.host->openFails = true;
    ASSERT_TRUE(rig.call("start_recording").ok());
    // The flag is set by start itself, before the capture thread reaches the device.
    EXPECT_TRUE(rig.call("is_recording").value().toBool());
}

TEST(Recorder, ConvertsEachSampleFormat) {
    struct Case {
        SampleFormat format;
        std::function<void(FakeAudioHost&)> deliver;
        std::vector<float> want;
    };
    // Int16 is divided by 32767, so -32768 lands slightly below -1. Int32 is divided by 2^31, so 1
    // << 30 gives 0.5. Float32 passes through unclipped, so -1.5 stays.
    const Case cases[] = {
        {SampleFormat::Int16,
         [](FakeAudioHost& h) { h.deliverSamples<std::int16_t>({32767, -32767, -32768, 0}); },
         {1.0f, -1.0f, -32768.0f / 32767.0f, 0.0f}},
        {SampleFormat::Int32,
         [](FakeAudioHost& h) {
             h.deliverSamples<std::int32_t>({1 << 30, std::numeric_limits<std::int32_t>::min(), -1});
         },
         {0.5f, -1.0f, -1.0f / 2147483648.0f}},
        {SampleFormat::Float32,
         [](FakeAudioHost& h) { h.deliverSamples<float>({0.25f, -1.5f}); },
         {0.25f, -1.5f}},
    };
    for (const auto& c : cases) {
        Rig rig(FakeDevice{"Mic", {16000, 1, c.format, "x"}});
        ASSERT_TRUE(rig.startAndWaitForStream());
        c.deliver(*rig.host);
        // Each delivered buffer appears in the shared state as floats, in delivery order.
        EXPECT_EQ(rig.state.samples.get(), c.want);
    }
}

TEST(Recorder, StopReturnsTheProcessedWavAndKeepsTheTake) {
    Rig rig(FakeDevice{"Mic", {8000, 1, SampleFormat::Float32, "F32"}});
    ASSERT_TRUE(rig.startAndWaitForStream());
    EXPECT_TRUE(rig.call("is_recording").value().toBool());
    // Two buffers appended in order give the input 0.5, 0, 0, 0 at 8000 Hz, the same sequence as
    // the hand-worked stop-procedure case.
    rig.host->deliverSamples<float>({0.5f, 0.0f});
    rig.host->deliverSamples<float>({0.0f, 0.0f});

    const auto first = rig.call("stop_recording");
    EXPECT_FALSE(rig.call("is_recording").value().toBool());
    // The settle time is asked of the clock, not slept here.
    EXPECT_EQ(rig.waits, std::vector<std::chrono::milliseconds>{kStopSettleTime});
    const auto wav = decode(first);
    // A 44-byte header plus four 16-bit samples.
    ASSERT_EQ(wav.size(), 44u + 8u);
    // Offset 24 of the header holds the sample rate.
    EXPECT_EQ(le32(wav, 24), 8000u);
    // Filtered 0.5a, 0.5a(a-1), ... normalised to 29490 at the peak (a at 8000 Hz
    // is 0.94088): 0.9(a-1) * 32767 * a^k for the rest.
    EXPECT_EQ(pcmOf(wav, 44), (std::vector<std::int16_t>{29490, -1743, -1640, -1543}));
    EXPECT_TRUE(rig.logged("🎤 Stopping recording..."));

    // Buffers after the stop are dropped; a second stop gives the same file.
    rig.host->deliverSamples<float>({0.9f});
    // The 0.9 delivered after the stop is not added, so a second stop encodes the same take into
    // identical Base64 text.
    EXPECT_EQ(rig.call("stop_recording").value(), first.value());

    rig.waitForCaptureEnd();
    // Once the capture thread has ended, the stream has been destroyed.
    EXPECT_TRUE(rig.host->streamClosed());
    // A new start forgets the old take.
    ASSERT_TRUE(rig.startAndWaitForStream());
    // A new start clears the previous take, so stopping at once finds no samples.
    EXPECT_TRUE(rig.state.samples.get().empty());
    EXPECT_EQ(rig.call("stop_recording").error(), "No audio recorded - samples empty");
}

TEST(Recorder, SecondStartFailsAndLeavesTheFirstRunning) {
    Rig rig(FakeDevice{"Mic"}, {{"Other"}});
    ASSERT_TRUE(rig.startAndWaitForStream());
    rig.host->deliverSamples<float>({0.1f});
    // A second start, even with a different device, is refused. The first stream keeps collecting,
    // and openedName still shows the first device.
    const auto again = rig.call("start_recording", {{"deviceId", "0"}});
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error(), "Already recording");
    EXPECT_TRUE(rig.call("is_recording").value().toBool());
    rig.host->deliverSamples<float>({0.2f});
    EXPECT_EQ(rig.state.samples.get(), (std::vector<float>{0.1f, 0.2f}));
    EXPECT_EQ(rig.host->openedName(), "Mic");
}

TEST(Recorder, WritesTheDeviceChannelsAndRate) {
    struct Case {
        std::uint16_t channels;
        std::size_t header;
    };
    // Three channels need the 68-byte extensible header, while one or two use 44 bytes.
    for (const auto& c : {Case{1, 44}, Case{2, 44}, Case{3, 68}}) {
        Rig rig(FakeDevice{"Mic", {22050, c.channels, SampleFormat::Int16, "I16"}});
        ASSERT_TRUE(rig.startAndWaitForStream());
        // One frame: the first channel loud, the others quiet.
        std::vector<std::int16_t> frame(c.channels, 100);
        // The first channel's filtered peak receives the gain that brings it to 29490, and the
        // quiet channels are scaled by the same gain.
        frame[0] = 16000;
        rig.host->deliver(std::as_bytes(std::span(frame)));
        const auto wav = decode(rig.call("stop_recording"));
        // One frame of 16-bit samples follows the header.
        ASSERT_EQ(wav.size(), c.header + 2u * c.channels);
        EXPECT_EQ(wav[22] | (wav[23] << 8), c.channels);
        EXPECT_EQ(le32(wav, 24), 22050u);
        const auto pcm = pcmOf(wav, c.header);
        EXPECT_EQ(pcm.front(), 29490) << c.channels << " channels";
    }
}

TEST(Recorder, StopReportsWriterErrors) {
    struct Case {
        StreamConfig config;
        std::string error;
    };
    // Zero channels are refused when the writer is created. Three samples for two channels are
    // refused only when the writer is finalized, and the two stages carry different message
    // prefixes.
    const Case cases[] = {
        {{8000, 0, SampleFormat::Float32, "F32"}, "WAV writer error: the format has no channels"},
        {{8000, 2, SampleFormat::Float32, "F32"},
         "WAV finalize error: 3 samples do not make whole frames of 2 channels"},
    };
    for (const auto& c : cases) {
        Rig rig(FakeDevice{"Mic", c.config});
        ASSERT_TRUE(rig.startAndWaitForStream());
        rig.host->deliverSamples<float>({0.1f, 0.2f, 0.3f});
        const auto stopped = rig.call("stop_recording");
        ASSERT_FALSE(stopped.ok());
        EXPECT_EQ(stopped.error().toStdString(), c.error);
    }
}

}  // namespace
}  // namespace vismo::audio
