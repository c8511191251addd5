/*
 * Base64-encodes bytes either in one call or streamed across many writes. A table built at compile
 * time maps each 12-bit value to its two output characters, so each three-byte group costs two
 * lookups. Base64Encoder::write carries up to two leftover bytes between calls, and finish() turns
 * them into the padded tail. encodeBase64 reserves the full output size, writes once and finishes.
 */
#include "audio/base64.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace vismo::audio {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The two characters of every 12-bit value: three bytes become two lookups.
struct PairTable {
    // 4096 entries of two characters each, 8192 bytes in all.
    std::array<char, 2 * 4096> chars{};
    constexpr PairTable() {
        for (int v = 0; v < 4096; ++v) {
            // The high six bits pick the first character and the low six the second; for example,
            // v = 65 gives 'B', 'B'.
            chars[2 * v] = kAlphabet[v >> 6];
            chars[2 * v + 1] = kAlphabet[v & 63];
        }
    }
};
constexpr PairTable kPairs;

// Encodes whole groups of three; returns the characters written.
std::size_t encodeGroups(const std::uint8_t* in, std::size_t groups, char* out) {
    for (std::size_t g = 0; g < groups; ++g, in += 3, out += 4) {
        // The 24 bits of a group split into two 12-bit halves, and each half indexes the pair
        // table.
        const std::uint32_t v = (std::uint32_t{in[0]} << 16) | (std::uint32_t{in[1]} << 8) | in[2];
        std::memcpy(out, &kPairs.chars[2 * (v >> 12)], 2);
        std::memcpy(out + 2, &kPairs.chars[2 * (v & 0xfff)], 2);
    }
    return groups * 4;
}

}  // namespace

void Base64Encoder::write(std::span<const std::uint8_t> bytes) {
    std::size_t used = 0;
    // Completes a group carried from the last write before the bulk loop, so the groups stay
    // aligned across calls; a single carried byte first takes one more byte.
    while (carried_ > 0 && carried_ < 3 && used < bytes.size()) {
        if (carried_ == 2) {
            const std::uint8_t group[3] = {carry_[0], carry_[1], bytes[used++]};
            char text[4];
            text_.append(text, encodeGroups(group, 1, text));
            carried_ = 0;
        } else {
            carry_[carried_++] = bytes[used++];
        }
    }
    // Whole groups straight from the input, through a small buffer.
    constexpr std::size_t kGroupsPerStep = 1024;
    char buffer[4 * kGroupsPerStep];
    // For example, 7 new bytes with nothing carried give two groups of output, and 1 byte is
    // carried.
    while (bytes.size() - used >= 3) {
        const std::size_t groups = std::min((bytes.size() - used) / 3, kGroupsPerStep);
        text_.append(buffer, encodeGroups(bytes.data() + used, groups, buffer));
        used += 3 * groups;
    }
    while (used < bytes.size()) carry_[carried_++] = bytes[used++];
}

// Rvalue-qualified: the text is moved out, so the encoder is spent after this call.
std::string Base64Encoder::finish() && {
    if (carried_ > 0) {
        std::uint32_t v = std::uint32_t{carry_[0]} << 16;
        if (carried_ == 2) v |= std::uint32_t{carry_[1]} << 8;
        // One leftover byte gives two characters and "=="; two give three and "=". For example,
        // the single byte 0x4d becomes "TQ==".
        const char tail[4] = {kAlphabet[(v >> 18) & 63], kAlphabet[(v >> 12) & 63],
                              carried_ == 2 ? kAlphabet[(v >> 6) & 63] : '=', '='};
        text_.append(tail, 4);
        carried_ = 0;
    }
    return std::move(text_);
}

std::string encodeBase64(std::span<const std::uint8_t> bytes) {
    Base64Encoder encoder;
    // Reserving (n + 2) / 3 * 4 characters means the text never reallocates during the write.
    encoder.reserveFor(bytes.size());
    encoder.write(bytes);
    return std::move(encoder).finish();
}

}  // namespace vismo::audio
