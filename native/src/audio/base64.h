// Standard Base64 (RFC 4648 alphabet, "=" padding).
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace vismo::audio {

std::string encodeBase64(std::span<const std::uint8_t> bytes);

}  // namespace vismo::audio
