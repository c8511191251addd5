// An in-memory writer for 16-bit PCM WAV files. One or two channels get the
// plain 44-byte header; three or more get WAVE_FORMAT_EXTENSIBLE (68 bytes),
// as players expect for multichannel audio.
#pragma once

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
    // Fails when the format cannot be written (no channels, a zero rate, a
    // byte rate that does not fit the header).
    static Result<WavWriter> create(WavSpec spec);

    // Fails once the data chunk would outgrow the 32-bit RIFF sizes.
    Status writeSamples(std::span<const std::int16_t> samples);

    // Fills in the sizes and hands over the file. Fails when the data does
    // not end on a whole frame.
    Result<std::vector<std::uint8_t>> finalize() &&;

    static std::size_t headerSize(std::uint16_t channels) { return channels <= 2 ? 44 : 68; }

private:
    explicit WavWriter(WavSpec spec);
    WavSpec spec_;
    std::vector<std::uint8_t> bytes_;
    std::uint64_t samplesWritten_ = 0;
};

}  // namespace vismo::audio
