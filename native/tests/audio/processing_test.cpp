// The stop procedure's pieces against numbers worked out by hand, the exact
// bytes of the WAV files, Base64 and the device-id rules.
#include "audio/base64.h"
#include "audio/device_id.h"
#include "audio/processing.h"
#include "audio/wav_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace vismo::audio {
namespace {

// At 8000 Hz: dt = 1/8000 s, a = RC / (RC + dt) = 0.0019894368 / 0.0021144368.
constexpr float kA8000 = 0.94088262f;

TEST(HighPassFilter, FollowsTheFirstOrderRecurrence) {
    struct Case {
        const char* what;
        std::vector<float> in;
        std::vector<float> want;
    };
    const float a = kA8000;
    const Case cases[] = {
        // A step: y(n) = a^(n+1), the direct-current part dies away.
        {"step", {1, 1, 1, 1}, {a, a * a, a * a * a, a * a * a * a}},
        // An impulse: y0 = a, y1 = a(a - 1), then each sample is a times the last.
        {"impulse", {1, 0, 0}, {a, a * (a - 1), a * a * (a - 1)}},
        // Two interleaved channels are filtered as one sequence: the right
        // sample follows the left one.
        {"interleaved", {1, -1}, {a, a * (a - 2)}},
        {"empty", {}, {}},
    };
    for (const auto& c : cases) {
        const auto out = highPassFilter(c.in, 8000);
        ASSERT_EQ(out.size(), c.want.size()) << c.what;
        for (std::size_t i = 0; i < out.size(); ++i) EXPECT_NEAR(out[i], c.want[i], 1e-6) << c.what << " #" << i;
    }
}

TEST(HighPassFilter, LongTakesMatchTheOneStepRecurrence) {
    // Long takes are filtered in stretches, several samples at a time; the
    // result must still be the plain recurrence, sample by sample. Steps,
    // a tone and a stretch boundary in the middle of a loud passage.
    std::vector<float> x(3 * 4096 + 123);
    for (std::size_t i = 0; i < x.size(); ++i) {
        x[i] = static_cast<float>(0.4 * std::sin(0.05 * static_cast<double>(i)) + (i / 1000 % 2 ? 0.5 : -0.3));
    }
    const double a = 0.0019894368 / (0.0019894368 + 1.0 / 48000);
    double y = 0, previous = 0, peak = 0;
    const auto out = highPassFilter(x, 48000);
    ASSERT_EQ(out.size(), x.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
        y = a * (y + x[i] - previous);
        previous = x[i];
        peak = std::max(peak, std::fabs(y));
        ASSERT_NEAR(out[i], y, 2e-6) << "sample " << i;
    }
    EXPECT_NEAR(filteredPeak(x, 48000), peak, 2e-6);
}

TEST(HighPassFilter, RemovesADirectCurrentInput) {
    const std::vector<float> dc(48000, 0.5f);  // one second at 48 kHz
    const auto out = highPassFilter(dc, 48000);
    for (std::size_t i = 1; i < out.size(); ++i) ASSERT_LE(out[i], out[i - 1]);
    // Float rounding of (y + x - x) leaves a few millionths, far below one
    // step of the 16-bit output.
    EXPECT_LT(out.back(), 1e-5f);
    EXPECT_EQ(processRecording(dc, 48000).pcm.back(), 0);
}

TEST(Normalisation, GainAndConversion) {
    struct GainCase {
        float peak;
        float gain;
    };
    for (const auto& c : {GainCase{0.45f, 2.0f}, GainCase{0.9f, 1.0f}, GainCase{0.001f, 1.0f},
                          GainCase{0.0f, 1.0f}, GainCase{0.0011f, 0.9f / 0.0011f}}) {
        EXPECT_FLOAT_EQ(gainFor(c.peak), c.gain) << "peak " << c.peak;
    }

    struct PcmCase {
        float y;
        float gain;
        std::int16_t want;
    };
    const PcmCase pcm[] = {
        {0.45f, 2.0f, 29490},   // 0.9 * 32767 = 29490.3, truncated
        {-0.45f, 2.0f, -29490},
        {1.5f, 1.0f, 32767},    // clamped
        {-1.5f, 1.0f, -32767},  // clamped to -1, so never -32768
        {-0.00002f, 1.0f, 0},   // -0.655 truncates toward zero
        {0.5f, 1.0f, 16383},
        {std::numeric_limits<float>::quiet_NaN(), 2.0f, 0},
    };
    for (const auto& c : pcm) EXPECT_EQ(toPcm16(c.y, c.gain), c.want) << c.y << " x " << c.gain;
}

TEST(Normalisation, PeakIgnoresNotANumber) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FLOAT_EQ(peakOf(std::vector<float>{0.1f, nan, -0.3f, 0.2f}), 0.3f);
    EXPECT_FLOAT_EQ(peakOf(std::vector<float>{nan}), 0.0f);
}

TEST(StopProcedure, NormalisesTheLoudestPointToNinetyPercent) {
    // Filtered: 0.5a, 0.5a(a-1), then times a each step. The peak 0.5a gets
    // gain 0.9 / 0.5a, so the rest become 0.9(a-1) * 32767 * a^k.
    const auto audio = processRecording(std::vector<float>{0.5f, 0, 0, 0}, 8000);
    EXPECT_NEAR(audio.peak, 0.5f * kA8000, 1e-6);
    EXPECT_EQ(audio.pcm, (std::vector<std::int16_t>{29490, -1743, -1640, -1543}));

    // A filtered peak of 0.45 gets gain 2.
    const auto loud = processRecording(std::vector<float>{0.45f / kA8000, 0.45f / kA8000}, 8000);
    EXPECT_NEAR(loud.gain, 2.0f, 1e-5);
    EXPECT_EQ(loud.pcm.front(), 29490);
}

TEST(StopProcedure, KeepsASilentRecordingSilent) {
    std::vector<float> hiss;
    for (int i = 0; i < 4800; ++i) hiss.push_back((i % 2 ? 1 : -1) * 0.0004f);
    const auto audio = processRecording(hiss, 48000);
    EXPECT_LE(audio.peak, kSilencePeak);
    EXPECT_EQ(audio.gain, 1.0f);
    for (std::int16_t s : audio.pcm) ASSERT_LE(std::abs(s), 33);  // 0.001 * 32767
}

std::vector<std::uint8_t> bytesOf(std::initializer_list<int> values) {
    std::vector<std::uint8_t> out;
    for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
    return out;
}

std::vector<std::uint8_t> wavOf(WavSpec spec, std::vector<std::int16_t> samples) {
    auto file = writeWav(spec, samples);
    EXPECT_TRUE(file.ok()) << file.error();
    return file.ok() ? file.value() : std::vector<std::uint8_t>{};
}

TEST(WavWriter, WritesExactFilesForOneTwoAndThreeChannels) {
    EXPECT_EQ(wavOf({1, 8000}, {1, -2}),
              bytesOf({'R', 'I', 'F', 'F', 40, 0, 0, 0, 'W', 'A', 'V', 'E',
                       'f', 'm', 't', ' ', 16, 0, 0, 0,
                       1, 0,                    // PCM
                       1, 0,                    // channels
                       0x40, 0x1f, 0, 0,        // 8000 Hz
                       0x80, 0x3e, 0, 0,        // 16000 bytes/s
                       2, 0, 16, 0,             // block align, bits
                       'd', 'a', 't', 'a', 4, 0, 0, 0,
                       0x01, 0x00, 0xfe, 0xff}));

    EXPECT_EQ(wavOf({2, 44100}, {1, 2, -1, 0x1234}),
              bytesOf({'R', 'I', 'F', 'F', 44, 0, 0, 0, 'W', 'A', 'V', 'E',
                       'f', 'm', 't', ' ', 16, 0, 0, 0,
                       1, 0, 2, 0,
                       0x44, 0xac, 0, 0,        // 44100 Hz
                       0x10, 0xb1, 0x02, 0,     // 176400 bytes/s
                       4, 0, 16, 0,
                       'd', 'a', 't', 'a', 8, 0, 0, 0,
                       1, 0, 2, 0, 0xff, 0xff, 0x34, 0x12}));

    EXPECT_EQ(wavOf({3, 48000}, {7, -7, 32767}),
              bytesOf({'R', 'I', 'F', 'F', 66, 0, 0, 0, 'W', 'A', 'V', 'E',
                       'f', 'm', 't', ' ', 40, 0, 0, 0,
                       0xfe, 0xff,              // WAVE_FORMAT_EXTENSIBLE
                       3, 0,
                       0x80, 0xbb, 0, 0,        // 48000 Hz
                       0x00, 0x65, 0x04, 0,     // 288000 bytes/s
                       6, 0, 16, 0,
                       22, 0,                   // extension size
                       16, 0,                   // valid bits
                       7, 0, 0, 0,              // front left, right, centre
                       0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,  // PCM subtype
                       0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71,
                       'd', 'a', 't', 'a', 6, 0, 0, 0,
                       7, 0, 0xf9, 0xff, 0xff, 0x7f}));
}

TEST(WavWriter, RefusesWhatItCannotWrite) {
    struct CreateCase {
        WavSpec spec;
        std::uint64_t samples;
        const char* error;
    };
    const CreateCase refused[] = {
        {{0, 44100}, 1, "the format has no channels"},
        {{1, 0}, 1, "the sample rate is zero"},
        {{60000, 384000}, 1, "too many channels for this sample rate"},
        // 36 + 2 * 2^31 bytes after the RIFF tag overflow its 32-bit size.
        {{1, 48000}, std::uint64_t{1} << 31, "the data does not fit a WAV file"},
    };
    for (const auto& c : refused) {
        VectorSink sink;
        auto writer = WavWriter::create(c.spec, c.samples, sink);
        ASSERT_FALSE(writer.ok());
        EXPECT_EQ(writer.error(), c.error);
        EXPECT_TRUE(sink.bytes().empty());
    }

    const std::vector<std::int16_t> three{1, 2, 3};
    VectorSink sink;
    auto writer = WavWriter::create({1, 8000}, 2, sink);
    ASSERT_TRUE(writer.ok());
    const auto tooMany = writer.value().writeSamples(three);
    ASSERT_FALSE(tooMany.ok());
    EXPECT_EQ(tooMany.error(), "more samples than the header announces (2)");
    ASSERT_TRUE(writer.value().writeSamples(std::span(three).first(1)).ok());
    EXPECT_EQ(writer.value().finalize().error(), "1 of the 2 announced samples were written");

    const auto odd = writeWav({2, 44100}, three);
    ASSERT_FALSE(odd.ok());
    EXPECT_EQ(odd.error(), "3 samples do not make whole frames of 2 channels");
}

TEST(Base64, StandardAlphabetWithPadding) {
    const std::pair<std::vector<std::uint8_t>, std::string> cases[] = {
        {{}, ""},
        {bytesOf({'f'}), "Zg=="},
        {bytesOf({'f', 'o'}), "Zm8="},
        {bytesOf({'f', 'o', 'o'}), "Zm9v"},
        {bytesOf({'f', 'o', 'o', 'b'}), "Zm9vYg=="},
        {bytesOf({'f', 'o', 'o', 'b', 'a', 'r'}), "Zm9vYmFy"},
        {bytesOf({0xfb, 0xff}), "+/8="},
        {bytesOf({0x00, 0x00, 0x00}), "AAAA"},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(encodeBase64(in), want);
}

TEST(Base64, StreamedInPiecesGivesTheSameText) {
    std::vector<std::uint8_t> bytes(1000);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 37 + 11);
    const std::string whole = encodeBase64(bytes);
    for (std::size_t piece : {1u, 2u, 4u, 5u, 999u}) {
        Base64Encoder encoder;
        for (std::size_t at = 0; at < bytes.size(); at += piece) {
            encoder.write(std::span(bytes).subspan(at, std::min(piece, bytes.size() - at)));
        }
        EXPECT_EQ(std::move(encoder).finish(), whole) << "pieces of " << piece;
    }
    // The 1000 bytes end with one byte short of a group: "==" padding.
    EXPECT_EQ(whole.substr(whole.size() - 2), "==");
}

TEST(DeviceChoice, ReadsUnsignedDecimalPositions) {
    const std::optional<std::size_t> fallback;  // the default input device
    const std::pair<std::optional<std::string>, std::optional<std::size_t>> cases[] = {
        {std::nullopt, fallback},
        {"default", fallback},
        {"0", 0},
        {"1", 1},
        {"+1", 1},
        {"007", 7},
        {"18446744073709551615", std::numeric_limits<std::size_t>::max()},
        {"18446744073709551616", fallback},  // out of range
        {"abc", fallback},
        {"-1", fallback},
        {"", fallback},
        {"+", fallback},
        {"++1", fallback},
        {" 1", fallback},
        {"1 ", fallback},
        {"1.0", fallback},
        {"Default", fallback},
    };
    for (const auto& [id, want] : cases) {
        EXPECT_EQ(chooseDevice(id).position, want) << (id ? "\"" + *id + "\"" : "no id");
    }
}

}  // namespace
}  // namespace vismo::audio
