// Helpers shared by the asset tests: reading the fixture folder from disk to
// compare against what the generated store holds.
#pragma once

#include <QByteArray>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace vismo::testing {

inline std::filesystem::path fixturePath(const std::string& relative) {
    return std::filesystem::u8path(std::string(VISMO_FIXTURE_DIR) + "/" + relative);
}

inline QByteArray fixtureBytes(const std::string& relative) {
    std::ifstream in(fixturePath(relative), std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

}  // namespace vismo::testing
