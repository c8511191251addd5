/*
 * Builds a WAV header in memory, checks that every size field fits, writes the header to the sink
 * once, and then passes sample data through. create validates the spec and the declared sample
 * count before anything is written. writeSamples appends little-endian 16-bit samples and counts
 * them. finalize then confirms the declared count was reached. writeWav runs that sequence into a
 * VectorSink for callers that want the whole file as bytes.
 */
#include "audio/wav_writer.h"

#include <bit>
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

// Low byte first: 0x1234 becomes 0x34, 0x12.
void put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v & 0xff));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

// Four bytes, least significant first.
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// Copies four characters and leaves out the literal's terminating NUL.
void putTag(std::vector<std::uint8_t>& out, const char (&tag)[5]) {
    out.insert(out.end(), tag, tag + 4);
}

// The speakers of the first channels in the standard order (front left,
// front right, front centre, ...); beyond the 18 defined positions, none.
std::uint32_t channelMask(std::uint16_t channels) {
    // Sets the low `channels` bits: 3 channels give binary 111, which is 7.
    return channels <= 18 ? (std::uint32_t{1} << channels) - 1 : 0;
}

}  // namespace

Result<WavWriter> WavWriter::create(WavSpec spec, std::uint64_t sampleCount, ByteSink& sink) {
    if (spec.channels == 0) return Result<WavWriter>::failure("the format has no channels");
    if (spec.sampleRate == 0) return Result<WavWriter>::failure("the sample rate is zero");
    // Two bytes per sample per frame: stereo at 48000 Hz gives a block of 4 and a byte rate of
    // 192000, and both must fit their 16- and 32-bit fields.
    const std::uint64_t blockAlign = std::uint64_t{spec.channels} * (kBitsPerSample / 8);
    if (blockAlign > std::numeric_limits<std::uint16_t>::max() ||
        blockAlign * spec.sampleRate > std::numeric_limits<std::uint32_t>::max()) {
        return Result<WavWriter>::failure("too many channels for this sample rate");
    }
    const std::uint64_t dataSize = 2 * sampleCount;
    // The RIFF size excludes the 8 bytes of the tag and the size field itself. For mono with 1000
    // samples it is 44 + 2000 − 8 = 2036. Once this fits, the smaller data size fits too.
    const std::uint64_t riffSize = fileSize(spec.channels, sampleCount) - 8;
    if (riffSize > std::numeric_limits<std::uint32_t>::max()) {
        return Result<WavWriter>::failure("the data does not fit a WAV file");
    }

    std::vector<std::uint8_t> header;
    const bool extensible = spec.channels > 2;
    header.reserve(headerSize(spec.channels));
    putTag(header, "RIFF");
    put32(header, static_cast<std::uint32_t>(riffSize));
    putTag(header, "WAVE");
    putTag(header, "fmt ");
    // The plain fmt chunk is 16 bytes; the extensible one adds 2 + 22, giving 40.
    put32(header, extensible ? 40 : 16);
    put16(header, extensible ? kFormatExtensible : kFormatPcm);
    put16(header, spec.channels);
    put32(header, spec.sampleRate);
    put32(header, static_cast<std::uint32_t>(blockAlign * spec.sampleRate));
    put16(header, static_cast<std::uint16_t>(blockAlign));
    put16(header, kBitsPerSample);
    if (extensible) {
        put16(header, 22);  // size of the extension
        put16(header, kBitsPerSample);  // valid bits per sample
        put32(header, channelMask(spec.channels));
        header.insert(header.end(), std::begin(kSubtypePcm), std::end(kSubtypePcm));
    }
    putTag(header, "data");
    put32(header, static_cast<std::uint32_t>(dataSize));
    sink.write(header);
    return WavWriter(spec, sampleCount, sink);
}

Status WavWriter::writeSamples(std::span<const std::int16_t> samples) {
    // Compared with the remaining count, which cannot underflow because written_ never exceeds
    // declared_.
    if (samples.size() > declared_ - written_) {
        return Status::failure("more samples than the header announces (" + std::to_string(declared_) + ")");
    }
    if constexpr (std::endian::native == std::endian::little) {
        // Little-endian samples in memory are already the file's bytes.
        sink_->write(std::span(reinterpret_cast<const std::uint8_t*>(samples.data()), 2 * samples.size()));
    } else {
        std::vector<std::uint8_t> bytes;
        bytes.reserve(2 * samples.size());
        // On other hosts each sample is split into bytes low first.
        for (std::int16_t s : samples) put16(bytes, static_cast<std::uint16_t>(s));
        sink_->write(bytes);
    }
    written_ += samples.size();
    return Done{};
}

Status WavWriter::finalize() {
    if (written_ != declared_) {
        return Status::failure(std::to_string(written_) + " of the " + std::to_string(declared_) +
                               " announced samples were written");
    }
    // For example, 5 samples in stereo leave half a frame and fail here.
    if (written_ % spec_.channels != 0) {
        return Status::failure(std::to_string(written_) + " samples do not make whole frames of " +
                               std::to_string(spec_.channels) + " channels");
    }
    return Done{};
}

Result<std::vector<std::uint8_t>> writeWav(WavSpec spec, std::span<const std::int16_t> samples) {
    using Bytes = Result<std::vector<std::uint8_t>>;
    VectorSink sink;
    auto writer = WavWriter::create(spec, samples.size(), sink);
    if (!writer.ok()) return Bytes::failure(writer.error());
    if (auto written = writer.value().writeSamples(samples); !written.ok()) return Bytes::failure(written.error());
    if (auto done = writer.value().finalize(); !done.ok()) return Bytes::failure(done.error());
    // The sink's buffer is moved out, since the sink is discarded on return.
    return std::move(sink.bytes());
}

}  // namespace vismo::audio
