// Standard Base64 (RFC 4648 alphabet, "=" padding).
#pragma once

#include "audio/byte_sink.h"

#include <cstdint>
#include <span>
#include <string>

namespace vismo::audio {

// Encodes what is written to it as it arrives; finish() adds the padding.
class Base64Encoder final : public ByteSink {
public:
    // Makes room for the text of this many input bytes in all.
    void reserveFor(std::uint64_t inputBytes) { text_.reserve((inputBytes + 2) / 3 * 4); }
    void write(std::span<const std::uint8_t> bytes) override;
    std::string finish() &&;

private:
    std::string text_;
    std::uint8_t carry_[2] = {0, 0};  // bytes short of a whole group of three
    std::size_t carried_ = 0;
};

std::string encodeBase64(std::span<const std::uint8_t> bytes);

}  // namespace vismo::audio
