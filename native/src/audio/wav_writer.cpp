#include "audio/wav_writer.h"

#include <limits>
#include <string>

namespace vismo::audio {
namespace {

constexpr std::uint16_t kFormatPcm = 1;
constexpr std::uint16_t kFormatExtensible = 0xFFFE;
constexpr std::uint16_t kBitsPerSample = 16;
// KSDATAFORMAT_SUBTYPE_PCM: 00000001-0000-0010-8000-00aa00389b71.
constexpr std::uint8_t kSubtypePcm[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                          0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71};

void put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v & 0xff));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

void patch32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

void putTag(std::vector<std::uint8_t>& out, const char (&tag)[5]) {
    out.insert(out.end(), tag, tag + 4);
}

// The speakers of the first channels in the standard order (front left,
// front right, front centre, ...); beyond the 18 defined positions, none.
std::uint32_t channelMask(std::uint16_t channels) {
    return channels <= 18 ? (std::uint32_t{1} << channels) - 1 : 0;
}

}  // namespace

WavWriter::WavWriter(WavSpec spec) : spec_(spec) {}

Result<WavWriter> WavWriter::create(WavSpec spec) {
    if (spec.channels == 0) return Result<WavWriter>::failure("the format has no channels");
    if (spec.sampleRate == 0) return Result<WavWriter>::failure("the sample rate is zero");
    const std::uint64_t blockAlign = std::uint64_t{spec.channels} * (kBitsPerSample / 8);
    if (blockAlign > std::numeric_limits<std::uint16_t>::max() ||
        blockAlign * spec.sampleRate > std::numeric_limits<std::uint32_t>::max()) {
        return Result<WavWriter>::failure("too many channels for this sample rate");
    }

    WavWriter writer(spec);
    auto& out = writer.bytes_;
    const bool extensible = spec.channels > 2;
    out.reserve(headerSize(spec.channels));
    putTag(out, "RIFF");
    put32(out, 0);  // patched by finalize
    putTag(out, "WAVE");
    putTag(out, "fmt ");
    put32(out, extensible ? 40 : 16);
    put16(out, extensible ? kFormatExtensible : kFormatPcm);
    put16(out, spec.channels);
    put32(out, spec.sampleRate);
    put32(out, static_cast<std::uint32_t>(blockAlign * spec.sampleRate));
    put16(out, static_cast<std::uint16_t>(blockAlign));
    put16(out, kBitsPerSample);
    if (extensible) {
        put16(out, 22);  // size of the extension
        put16(out, kBitsPerSample);  // valid bits per sample
        put32(out, channelMask(spec.channels));
        out.insert(out.end(), std::begin(kSubtypePcm), std::end(kSubtypePcm));
    }
    putTag(out, "data");
    put32(out, 0);  // patched by finalize
    return writer;
}

Status WavWriter::writeSamples(std::span<const std::int16_t> samples) {
    const std::uint64_t riffSize = bytes_.size() - 8 + 2 * std::uint64_t{samples.size()};
    if (riffSize > std::numeric_limits<std::uint32_t>::max()) {
        return Status::failure("the data does not fit a WAV file");
    }
    const std::size_t at = bytes_.size();
    bytes_.resize(at + 2 * samples.size());
    std::uint8_t* o = bytes_.data() + at;
    for (std::int16_t s : samples) {
        const auto u = static_cast<std::uint16_t>(s);
        *o++ = static_cast<std::uint8_t>(u & 0xff);
        *o++ = static_cast<std::uint8_t>(u >> 8);
    }
    samplesWritten_ += samples.size();
    return Done{};
}

Result<std::vector<std::uint8_t>> WavWriter::finalize() && {
    if (samplesWritten_ % spec_.channels != 0) {
        return Result<std::vector<std::uint8_t>>::failure(
            std::to_string(samplesWritten_) + " samples do not make whole frames of " +
            std::to_string(spec_.channels) + " channels");
    }
    const std::size_t header = headerSize(spec_.channels);
    patch32(bytes_, 4, static_cast<std::uint32_t>(bytes_.size() - 8));
    patch32(bytes_, header - 4, static_cast<std::uint32_t>(bytes_.size() - header));
    return std::move(bytes_);
}

}  // namespace vismo::audio
