// Which input device a recording uses, from the page's optional device id.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace vismo::audio {

struct DeviceChoice {
    // Position among the input-capable devices, in the host's order; empty
    // means the default input device.
    std::optional<std::size_t> position;

    friend bool operator==(const DeviceChoice&, const DeviceChoice&) = default;
};

// No id, "default", or anything that is not an unsigned decimal number (an
// optional leading "+", then digits only, within range) chooses the default
// input device; a number chooses the device at that position.
DeviceChoice chooseDevice(const std::optional<std::string>& deviceId);

}  // namespace vismo::audio
