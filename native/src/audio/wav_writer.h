// A writer for 16-bit PCM WAV files that streams the file to a byte sink as
// it goes. One or two channels get the plain 44-byte header; three or more
// get WAVE_FORMAT_EXTENSIBLE (68 bytes), as players expect for multichannel
// audio. The number of samples is declared up front, so the header is final
// from the start.
#pragma once

#include "audio/byte_sink.h"
#include "audio/result.h"

#include <cstdint>
#include <span>
#include <vector>

namespace vismo::audio {

struct WavSpec {
    std::uint16_t channels = 1;
    std::uint32_t sampleRate = 44100;
};

class WavWriter {
public:
    // Writes the header. Fails when the format cannot be written (no
    // channels, a zero rate, a byte rate that does not fit the header) or
    // the samples would outgrow the 32-bit RIFF sizes.
    static Result<WavWriter> create(WavSpec spec, std::uint64_t sampleCount, ByteSink& sink);

    // Appends samples. Fails past the declared number of samples.
    Status writeSamples(std::span<const std::int16_t> samples);

    // Fails when fewer samples came than declared, or when they do not end on
    // a whole frame.
    Status finalize();

    static std::size_t headerSize(std::uint16_t channels) { return channels <= 2 ? 44 : 68; }
    static std::uint64_t fileSize(std::uint16_t channels, std::uint64_t sampleCount) {
        return headerSize(channels) + 2 * sampleCount;
    }

private:
    WavWriter(WavSpec spec, std::uint64_t sampleCount, ByteSink& sink)
        : spec_(spec), declared_(sampleCount), sink_(&sink) {}
    WavSpec spec_;
    std::uint64_t declared_;
    std::uint64_t written_ = 0;
    ByteSink* sink_;
};

// A whole file in memory.
Result<std::vector<std::uint8_t>> writeWav(WavSpec spec, std::span<const std::int16_t> samples);

}  // namespace vismo::audio
