// Records from the real default input through the real commands. The test
// script starts PulseAudio with a 440 Hz sine source ("vismo_sine") and makes
// it the default input; the source delivers in bursts, so the take lasts
// several seconds.
#include "audio/audio_commands.h"

#include <QAudioDevice>
#include <QCoreApplication>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonObject>
#include <QMediaDevices>
#include <QTimer>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace vismo::audio {
namespace {

// Reads size bytes at offset at as a little-endian unsigned number by walking from the highest
// byte down and shifting left by 8 each step. For example, bytes 0x40 0x1f at 24..25 give 0x1f40 =
// 8000.
std::uint32_t le(const QByteArray& b, int at, int size) {
    std::uint32_t v = 0;
    for (int i = size - 1; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(b[at + i]);
    return v;
}

// Power of one frequency in the signal (Goertzel).
double powerAt(const std::vector<double>& x, double frequency, double rate) {
    // Goertzel constant k = 2cos(2πf/rate). The loop runs s0 = x + k·s1 − s2 over every sample,
    // and the returned expression is the squared magnitude of that one frequency.
    const double k = 2.0 * std::cos(2.0 * std::numbers::pi * frequency / rate);
    double s1 = 0, s2 = 0;
    for (double v : x) {
        const double s0 = v + k * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return s1 * s1 + s2 * s2 - k * s1 * s2;
}

void runEventLoopFor(std::chrono::milliseconds duration) {
    QEventLoop loop;
    QTimer::singleShot(duration, &loop, &QEventLoop::quit);
    loop.exec();
}

TEST(RealDevice, RecordsTheSineSourceThroughTheCommands) {
    // Depends on the test environment: the default input must be the sine source started by the
    // test script.
    const QAudioDevice input = QMediaDevices::defaultAudioInput();
    ASSERT_FALSE(input.isNull()) << "no audio input: run through scripts/test.sh, which starts "
                                    "PulseAudio with the vismo_sine source";
    ASSERT_EQ(input.id(), QByteArray("vismo_sine")) << "the default input is not the sine source";
    const QAudioFormat format = input.preferredFormat();

    CommandTable table;
    AudioRecorderState state;
    registerAudioCommands(table, state);
    // Looks up a command by name and runs its handler. find's result is used without a check, so
    // only registered names may be passed.
    const auto call = [&](const char* name, QJsonObject args = {}) {
        return table.find(QString::fromLatin1(name))->handler(args);
    };

    bool listed = false;
    for (const QJsonValue entry : call("list_audio_devices").value().toArray()) {
        listed = listed || entry[QStringLiteral("name")].toString() == input.description();
    }
    EXPECT_TRUE(listed) << "the sine source is not in the device list";

    ASSERT_TRUE(call("start_recording", {{"deviceId", QJsonValue::Null}}).ok());
    // Running the Qt event loop for 3.5 s leaves room for the bursty source to deliver more than
    // the two seconds required below.
    runEventLoopFor(std::chrono::milliseconds(3500));
    ASSERT_TRUE(call("is_recording").value().toBool()) << "the capture thread gave up";
    const auto stopped = call("stop_recording");
    ASSERT_TRUE(stopped.ok()) << stopped.error().toStdString();

    const QByteArray wav = QByteArray::fromBase64(stopped.value().toString().toLatin1());
    ASSERT_GT(wav.size(), 44);
    ASSERT_EQ(wav.left(4), "RIFF");
    const int channels = static_cast<int>(le(wav, 22, 2));
    const int rate = static_cast<int>(le(wav, 24, 4));
    EXPECT_EQ(channels, format.channelCount());
    EXPECT_EQ(rate, format.sampleRate());
    // One or two channels give a 44-byte header. More channels give 68 bytes, the longer
    // extensible format block.
    const int header = channels <= 2 ? 44 : 68;
    // Each frame takes two bytes per 16-bit sample times the channel count, so at 1 channel and
    // 48000 Hz, 192000 data bytes give 96000 frames.
    const qsizetype frames = (wav.size() - header) / (2 * channels);
    ASSERT_GE(frames, 2 * rate) << "less than two seconds captured";

    std::vector<double> first;  // the first channel
    int peak = 0;
    for (qsizetype f = 0; f < frames; ++f) {
        for (int c = 0; c < channels; ++c) {
            // The sample at frame f, channel c sits at header + 2·(f·channels + c). Casting to
            // int16 restores its sign.
            const auto s = static_cast<std::int16_t>(le(wav, header + 2 * (f * channels + c), 2));
            peak = std::max(peak, std::abs(int{s}));
            if (c == 0) first.push_back(s);
        }
    }
    // Normalised: the loudest point at 90% of full scale (0.9 * 32767).
    EXPECT_GE(peak, 29489);
    EXPECT_LE(peak, 29490);

    // Only the first two seconds of channel 0 are analysed, which bounds the Goertzel cost: 96000
    // samples at 48000 Hz.
    first.resize(std::min<std::size_t>(first.size(), 2 * static_cast<std::size_t>(rate)));
    double best = 0, bestPower = -1;
    // Scans 50..4000 Hz in 5 Hz steps and keeps the strongest frequency, which must fall within
    // one step of 440 Hz.
    for (double f = 50; f <= 4000; f += 5) {
        const double p = powerAt(first, f, rate);
        if (p > bestPower) bestPower = p, best = f;
    }
    EXPECT_NEAR(best, 440.0, 5.0);
}

}  // namespace
}  // namespace vismo::audio

int main(int argc, char** argv) {
    // Creates the Qt application object before any test runs, because the media-device queries and
    // QEventLoop run under it.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
