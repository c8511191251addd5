#include "audio/processing.h"

#include <algorithm>
#include <cmath>

namespace vismo::audio {

std::vector<float> highPassFilter(std::span<const float> samples, std::uint32_t sampleRate) {
    std::vector<float> out(samples.size());
    if (samples.empty() || sampleRate == 0) {
        std::copy(samples.begin(), samples.end(), out.begin());
        return out;
    }
    const float dt = 1.0f / static_cast<float>(sampleRate);
    const float a = kHighPassRc / (kHighPassRc + dt);
    float previousIn = 0.0f;
    float previousOut = 0.0f;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const float x = samples[i];
        previousOut = a * (previousOut + x - previousIn);
        previousIn = x;
        out[i] = previousOut;
    }
    return out;
}

float peakOf(std::span<const float> samples) {
    float peak = 0.0f;
    for (float s : samples) {
        const float magnitude = std::fabs(s);
        // A comparison with NaN is false, so NaN never becomes the peak.
        if (magnitude > peak) peak = magnitude;
    }
    return peak;
}

float gainFor(float peak) { return peak > kSilencePeak ? kTargetPeak / peak : 1.0f; }

std::int16_t toPcm16(float y, float gain) {
    const float scaled = y * gain;
    if (std::isnan(scaled)) return 0;
    return static_cast<std::int16_t>(std::clamp(scaled, -1.0f, 1.0f) * 32767.0f);
}

ProcessedAudio processRecording(std::span<const float> samples, std::uint32_t sampleRate) {
    ProcessedAudio result;
    std::vector<float> filtered = highPassFilter(samples, sampleRate);
    result.peak = peakOf(filtered);
    result.gain = gainFor(result.peak);
    result.pcm.resize(filtered.size());
    std::transform(filtered.begin(), filtered.end(), result.pcm.begin(),
                   [gain = result.gain](float y) { return toPcm16(y, gain); });
    return result;
}

}  // namespace vismo::audio
