// Structured log lines on stderr: "ts=... level=info event=... key=value".
// Message contents, tokens, keys and secrets are never passed here.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace vismo::log {

enum class Level { debug, info, warn, error };

void set_level(std::string_view level);
bool enabled(Level level);
void write(Level level, std::string_view event,
           std::initializer_list<std::pair<std::string_view, std::string>> fields = {});

inline void info(std::string_view e, std::initializer_list<std::pair<std::string_view, std::string>> f = {}) {
    write(Level::info, e, f);
}
inline void warn(std::string_view e, std::initializer_list<std::pair<std::string_view, std::string>> f = {}) {
    write(Level::warn, e, f);
}
inline void error(std::string_view e, std::initializer_list<std::pair<std::string_view, std::string>> f = {}) {
    write(Level::error, e, f);
}
inline void debug(std::string_view e, std::initializer_list<std::pair<std::string_view, std::string>> f = {}) {
    if (enabled(Level::debug)) write(Level::debug, e, f);
}

}  // namespace vismo::log
