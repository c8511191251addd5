// Where an encoder hands its bytes, in order.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace vismo::audio {

// Interface for receiving bytes in order; write may be called any number of times.
class ByteSink {
public:
    virtual ~ByteSink() = default;
    virtual void write(std::span<const std::uint8_t> bytes) = 0;
};

class VectorSink final : public ByteSink {
public:
    void write(std::span<const std::uint8_t> bytes) override {
        // Appends each write at the end, so the vector holds everything in write order.
        bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    }
    // A non-const reference, so the caller can take or change the collected bytes.
    std::vector<std::uint8_t>& bytes() { return bytes_; }

private:
    std::vector<std::uint8_t> bytes_;
};

}  // namespace vismo::audio
