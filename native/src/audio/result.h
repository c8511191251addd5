// A small result type for expected failures: a value, or the error text that
// the command hands back to the page.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace vismo::audio {

template <typename T>
class [[nodiscard]] Result {
public:
    Result(T value) : data_(std::in_place_index<0>, std::move(value)) {}
    static Result failure(std::string message) { return Result(Error{std::move(message)}); }

    bool ok() const { return data_.index() == 0; }
    T& value() { return std::get<0>(data_); }
    const T& value() const { return std::get<0>(data_); }
    const std::string& error() const { return std::get<1>(data_).message; }

private:
    struct Error {
        std::string message;
    };
    explicit Result(Error error) : data_(std::in_place_index<1>, std::move(error)) {}
    std::variant<T, Error> data_;
};

// For operations that produce nothing but may fail.
struct Done {};
using Status = Result<Done>;

}  // namespace vismo::audio
