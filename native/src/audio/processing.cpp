#include "audio/processing.h"

#include <cmath>

namespace vismo::audio {

HighPassFilter::HighPassFilter(std::uint32_t sampleRate) {
    const double rc = kHighPassRc;
    a_ = sampleRate == 0 ? 0.0 : rc / (rc + 1.0 / sampleRate);
    a2_ = a_ * a_;
    a3_ = a2_ * a_;
    a4_ = a3_ * a_;
}

float HighPassFilter::run(std::span<const float> in, std::span<float> out) {
    // With e(i) = a (x(i) - x(i-1)) the recurrence is y(i) = a y(i-1) + e(i).
    // Taken four steps at a time, y(i+3) depends on y(i-1) through a^4 alone,
    // so the chain from block to block is one multiply-add instead of four;
    // the sums are kept in double.
    const double a = a_, a2 = a2_, a3 = a3_, a4 = a4_;
    double previousIn = previousIn_;
    double previousOut = previousOut_;
    // One running peak per lane of the block, so that the maxima do not form
    // a chain of their own. std::max keeps the peak when a value is NaN.
    float peaks[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    std::size_t i = 0;
    const std::size_t n = in.size();
    for (; i + 4 <= n; i += 4) {
        const double x0 = in[i], x1 = in[i + 1], x2 = in[i + 2], x3 = in[i + 3];
        const double e0 = a * (x0 - previousIn), e1 = a * (x1 - x0), e2 = a * (x2 - x1),
                     e3 = a * (x3 - x2);
        const double y3 = a4 * previousOut + (a3 * e0 + a2 * e1 + a * e2 + e3);
        const float y[4] = {static_cast<float>(a * previousOut + e0),
                            static_cast<float>(a2 * previousOut + (a * e0 + e1)),
                            static_cast<float>(a3 * previousOut + (a2 * e0 + a * e1 + e2)),
                            static_cast<float>(y3)};
        for (int k = 0; k < 4; ++k) {
            out[i + k] = y[k];
            peaks[k] = std::max(peaks[k], std::fabs(y[k]));
        }
        previousIn = x3;
        previousOut = y3;
    }
    for (; i < n; ++i) {
        const double x = in[i];
        previousOut = a * (previousOut + (x - previousIn));
        previousIn = x;
        out[i] = static_cast<float>(previousOut);
        peaks[0] = std::max(peaks[0], std::fabs(out[i]));
    }
    previousIn_ = previousIn;
    // After a sound, digital silence makes the output decay toward zero
    // without end; carrying it on into subnormal numbers would only slow
    // the arithmetic down. Far below any 16-bit step, it is zero.
    previousOut_ = std::fabs(previousOut) < 1e-30 ? 0.0 : previousOut;
    return std::max(std::max(peaks[0], peaks[1]), std::max(peaks[2], peaks[3]));
}

std::vector<float> highPassFilter(std::span<const float> samples, std::uint32_t sampleRate) {
    std::vector<float> out;
    out.reserve(samples.size());
    filterInChunks(samples, sampleRate, [&out](std::span<const float> chunk) {
        out.insert(out.end(), chunk.begin(), chunk.end());
    });
    return out;
}

float peakOf(std::span<const float> samples) {
    float peak = 0.0f;
    for (float s : samples) peak = std::max(peak, std::fabs(s));  // NaN never wins
    return peak;
}

float filteredPeak(std::span<const float> samples, std::uint32_t sampleRate) {
    HighPassFilter filter(sampleRate);
    std::array<float, kFilterChunk> buffer;
    float peak = 0.0f;
    for (std::size_t at = 0; at < samples.size(); at += kFilterChunk) {
        const std::size_t n = std::min(kFilterChunk, samples.size() - at);
        peak = std::max(peak, filter.run(samples.subspan(at, n), std::span(buffer.data(), n)));
    }
    return peak;
}

float gainFor(float peak) { return peak > kSilencePeak ? kTargetPeak / peak : 1.0f; }

void convertToPcm16(std::span<const float> in, float gain, std::span<std::int16_t> out) {
    const std::size_t n = in.size();
    const float* x = in.data();
    std::int16_t* y = out.data();
    for (std::size_t i = 0; i < n; ++i) y[i] = toPcm16(x[i], gain);
}

ProcessedAudio processRecording(std::span<const float> samples, std::uint32_t sampleRate) {
    ProcessedAudio result;
    result.peak = filteredPeak(samples, sampleRate);
    result.gain = gainFor(result.peak);
    result.pcm.resize(samples.size());
    std::size_t at = 0;
    filterInChunks(samples, sampleRate, [&result, &at](std::span<const float> chunk) {
        convertToPcm16(chunk, result.gain, std::span(result.pcm).subspan(at, chunk.size()));
        at += chunk.size();
    });
    return result;
}

}  // namespace vismo::audio
