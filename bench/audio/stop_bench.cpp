// The stop procedure (filter, gain, 16-bit WAV, Base64) on a minute of mono
// 48 kHz audio, beside the floor that any stop must pay: copying the samples
// and Base64-encoding a WAV file of the same size. Goal: within 3x of it.
#include "audio/base64.h"
#include "audio/recorder.h"
#include "audio/wav_writer.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <numbers>
#include <random>
#include <string>

namespace vismo::audio {
namespace {

constexpr std::uint32_t kRate = 48000;
constexpr std::size_t kSamples = 60 * kRate;

// Speech-like level: a 440 Hz tone, a slow hum and some noise.
std::vector<float> minuteOfAudio() {
    std::vector<float> samples(kSamples);
    std::mt19937 random(7);
    std::uniform_real_distribution<float> noise(-0.02f, 0.02f);
    for (std::size_t i = 0; i < kSamples; ++i) {
        const double t = static_cast<double>(i) / kRate;
        samples[i] = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 440 * t) +
                                        0.1 * std::sin(2 * std::numbers::pi * 50 * t)) +
                     noise(random);
    }
    return samples;
}

// The recorder's own stop, on a state that holds the minute; the settle
// wait is skipped. A stop keeps the samples, so every iteration sees them.
void stopProcedure(benchmark::State& run) {
    AudioRecorderState state;
    *state.samples.lock() = minuteOfAudio();
    state.sample_rate.set(kRate);
    AudioRecorder recorder(state, nullptr, [](std::chrono::milliseconds) {}, [](std::string_view) {});
    for (auto _ : run) {
        auto wav = recorder.stop();
        benchmark::DoNotOptimize(wav.value().data());
    }
    run.SetBytesProcessed(static_cast<std::int64_t>(run.iterations() * kSamples * sizeof(float)));
}

void copyAndBase64(benchmark::State& run) {
    const std::vector<float> samples = minuteOfAudio();
    const std::vector<std::uint8_t> wavSized(WavWriter::headerSize(1) + 2 * kSamples, 0x5a);
    for (auto _ : run) {
        std::vector<float> copy(samples);
        benchmark::DoNotOptimize(copy.data());
        std::string text = encodeBase64(wavSized);
        benchmark::DoNotOptimize(text.data());
    }
    run.SetBytesProcessed(static_cast<std::int64_t>(run.iterations() * kSamples * sizeof(float)));
}

BENCHMARK(copyAndBase64)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(stopProcedure)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// Prints the runs as usual and then the ratio of the two.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            if (r.run_type == Run::RT_Iteration) {
                wall_[r.benchmark_name()] = r.GetAdjustedRealTime();
                cpu_[r.benchmark_name()] = r.GetAdjustedCPUTime();
            }
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        for (auto [what, times] : {std::pair{"wall", &wall_}, std::pair{"cpu", &cpu_}}) {
            const double floor = (*times)["copyAndBase64/min_time:1.000"];
            const double stop = (*times)["stopProcedure/min_time:1.000"];
            if (floor <= 0 || stop <= 0) continue;
            std::printf("%s time: stop procedure / (copy + Base64) = %.2fx (goal: at most 3x) %s\n", what,
                        stop / floor, stop / floor <= 3.0 ? "within goal" : "OVER GOAL");
        }
    }

private:
    std::map<std::string, double> wall_;
    std::map<std::string, double> cpu_;
};

}  // namespace
}  // namespace vismo::audio

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    vismo::audio::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
