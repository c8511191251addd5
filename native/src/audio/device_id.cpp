/*
 * Turns the page's optional device id into a device position, falling back to the default device
 * for anything other than an in-range unsigned decimal.
 */
#include "audio/device_id.h"

#include <limits>
#include <string_view>

namespace vismo::audio {

DeviceChoice chooseDevice(const std::optional<std::string>& deviceId) {
    if (!deviceId || *deviceId == "default") return {};
    std::string_view digits = *deviceId;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return {};
    std::size_t value = 0;
    constexpr std::size_t kMax = std::numeric_limits<std::size_t>::max();
    for (char c : digits) {
        if (c < '0' || c > '9') return {};
        const auto digit = static_cast<std::size_t>(c - '0');
        // value * 10 + digit fits exactly when value <= (max - digit) / 10, so the check runs
        // before the multiplication.
        if (value > (kMax - digit) / 10) return {};
        value = value * 10 + digit;
    }
    return {value};
}

}  // namespace vismo::audio
