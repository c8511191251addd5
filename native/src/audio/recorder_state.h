// The recorder's shared state: one instance for the whole process, shared by
// the commands (main thread), the capture thread and the audio system's
// callback thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

namespace vismo {

// A value reachable only through its own lock.
template <typename T>
class Guarded {
public:
    explicit Guarded(T value) : value_(std::move(value)) {}

    class Access {
    public:
        Access(std::mutex& mutex, T& value) : lock_(mutex), value_(value) {}
        T& operator*() { return value_; }
        T* operator->() { return &value_; }

    private:
        std::unique_lock<std::mutex> lock_;
        T& value_;
    };

    Access lock() { return Access(mutex_, value_); }
    T get() { return *lock(); }
    void set(T value) { *lock() = std::move(value); }

private:
    std::mutex mutex_;  // guards value_
    T value_;
};

struct AudioRecorderState {
    // A recording is running; the capture side appends samples only while it
    // is set. The only signal between the commands and the capture side.
    std::atomic<bool> is_recording{false};
    // Every captured sample, interleaved as delivered, nominally in [-1, 1].
    Guarded<std::vector<float>> samples{{}};
    // Rate and channel count of the device of the last recording.
    Guarded<std::uint32_t> sample_rate{44100};
    Guarded<std::uint16_t> channels{1};
};

}  // namespace vismo
