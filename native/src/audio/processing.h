// The clean-up that every recording goes through when it stops: an 80 Hz
// high-pass filter, then a gain that puts the loudest point at 90% of full
// scale, then 16-bit samples. Pure functions, no audio system involved.
#pragma once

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
// channels are not separated), starting from y(-1) = x(-1) = 0.
std::vector<float> highPassFilter(std::span<const float> samples, std::uint32_t sampleRate);

// The largest absolute value; samples that are not numbers do not count.
float peakOf(std::span<const float> samples);

// 0.9 / peak, or 1.0 for a (nearly) silent recording.
float gainFor(float peak);

// y * gain, clamped to [-1, 1], scaled by 32767 and truncated toward zero.
// A sample that is not a number is written as 0.
std::int16_t toPcm16(float y, float gain);

struct ProcessedAudio {
    std::vector<std::int16_t> pcm;
    float peak = 0;
    float gain = 1;
};

// The whole procedure: filter, peak, gain, conversion.
ProcessedAudio processRecording(std::span<const float> samples, std::uint32_t sampleRate);

}  // namespace vismo::audio
