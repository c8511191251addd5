// The clean-up that every recording goes through when it stops: an 80 Hz
// high-pass filter, then a gain that puts the loudest point at 90% of full
// scale, then 16-bit samples. Pure functions, no audio system involved.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vismo::audio {

// 1 / (2 * pi * 80 Hz), in seconds.
inline constexpr float kHighPassRc = 0.0019894368f;
// Peaks at or below this are treated as silence and are not amplified.
inline constexpr float kSilencePeak = 0.001f;
inline constexpr float kTargetPeak = 0.9f;

// First-order high-pass filter over the samples as one sequence (interleaved
// channels are not separated), starting from y(-1) = x(-1) = 0:
//   y(i) = a * (y(i-1) + x(i) - x(i-1)),  a = RC / (RC + 1 / rate).
// Fed in stretches, it carries its state from one to the next.
class HighPassFilter {
public:
    explicit HighPassFilter(std::uint32_t sampleRate);
    // Filters the next in.size() samples into out (as long as in); returns
    // the peak of that output (see peakOf).
    float run(std::span<const float> in, std::span<float> out);

private:
    double a_, a2_, a3_, a4_;
    double previousIn_ = 0.0;
    double previousOut_ = 0.0;
};

// The filter over a whole take, in chunks of a few thousand samples, each
// handed to sink(std::span<const float>) in order. Two runs over the same
// take give the same values, so the stop can measure the peak in one run
// and write in another without keeping a filtered copy of the take.
inline constexpr std::size_t kFilterChunk = 4096;
template <typename Sink>
void filterInChunks(std::span<const float> samples, std::uint32_t sampleRate, Sink&& sink) {
    HighPassFilter filter(sampleRate);
    std::array<float, kFilterChunk> buffer;
    for (std::size_t at = 0; at < samples.size(); at += kFilterChunk) {
        const std::size_t n = std::min(kFilterChunk, samples.size() - at);
        const std::span<float> out(buffer.data(), n);
        filter.run(samples.subspan(at, n), out);
        sink(std::span<const float>(out));
    }
}

std::vector<float> highPassFilter(std::span<const float> samples, std::uint32_t sampleRate);

// The largest absolute value; samples that are not numbers do not count.
float peakOf(std::span<const float> samples);

// The peak of the filtered take.
float filteredPeak(std::span<const float> samples, std::uint32_t sampleRate);

// 0.9 / peak, or 1.0 for a (nearly) silent recording.
float gainFor(float peak);

// y * gain, clamped to [-1, 1], scaled by 32767 and truncated toward zero.
// A sample that is not a number is written as 0.
inline std::int16_t toPcm16(float y, float gain) {
    // Written with plain comparisons so that loops over it vectorise.
    float v = y * gain;
    v = v != v ? 0.0f : v;
    v = v < -1.0f ? -1.0f : v;
    v = v > 1.0f ? 1.0f : v;
    return static_cast<std::int16_t>(v * 32767.0f);
}

// toPcm16 over a stretch of samples; out is as long as in.
void convertToPcm16(std::span<const float> in, float gain, std::span<std::int16_t> out);

struct ProcessedAudio {
    std::vector<std::int16_t> pcm;
    float peak = 0;
    float gain = 1;
};

// The whole procedure: filter, peak, gain, conversion to 16 bits.
ProcessedAudio processRecording(std::span<const float> samples, std::uint32_t sampleRate);

}  // namespace vismo::audio
