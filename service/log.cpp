/*
 * Formats one line per event and writes it to stderr: a UTC timestamp with milliseconds, the level
 * name, the event name, then each field as key=value in the order given. A process-wide minimum
 * level, set from a string, filters events before any formatting happens. A value that is empty or
 * holds spaces, quotes, equals signs, backslashes or line breaks is quoted and escaped, so every
 * event stays on one line.
 */
#include "log.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace vismo::log {

namespace {
Level g_level = Level::info;

const char* name(Level l) {
    switch (l) {
    case Level::debug: return "debug";
    case Level::info: return "info";
    case Level::warn: return "warn";
    case Level::error: return "error";
    }
    // Reached only by a value outside the four enumerators.
    return "info";
}

void append_value(std::string& out, const std::string& v) {
    // An empty value is quoted, so it shows as key="" rather than a bare key=. For example, the
    // value a"b is written as "a\"b".
    bool quote = v.empty() || v.find_first_of(" \"=\t\n\r\\") != std::string::npos;
    if (!quote) {
        out += v;
        return;
    }
    out += '"';
    for (char c : v) {
        if (c == '"' || c == '\\') out += '\\';
        // Line breaks and tabs become spaces rather than escapes, so no value can split a line.
        if (c == '\n' || c == '\r' || c == '\t') c = ' ';
        out += c;
    }
    out += '"';
}
}  // namespace

void set_level(std::string_view level) {
    // Any unrecognised string, including a typo, falls back to info.
    if (level == "debug") g_level = Level::debug;
    else if (level == "warn") g_level = Level::warn;
    else if (level == "error") g_level = Level::error;
    else g_level = Level::info;
}

// Relies on the enumerator order debug < info < warn < error.
bool enabled(Level level) { return level >= g_level; }

void write(Level level, std::string_view event,
           std::initializer_list<std::pair<std::string_view, std::string>> fields) {
    if (!enabled(level)) return;
    using namespace std::chrono;
    auto now = system_clock::now();
    std::time_t t = system_clock::to_time_t(now);
    // Milliseconds within the current second; for example, 5123 ms since the epoch gives 123.
    auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm tm{};
    // The reentrant POSIX call fills tm in UTC, which the Z suffix below states.
    gmtime_r(&t, &tm);
    char ts[64];
    std::snprintf(ts, sizeof ts, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms));
    std::string line = "ts=";
    line += ts;
    line += " level=";
    line += name(level);
    line += " event=";
    line += event;
    for (const auto& [k, v] : fields) {
        line += ' ';
        line += k;
        line += '=';
        append_value(line, v);
    }
    line += '\n';
    // The whole line goes out in one fwrite call rather than piece by piece.
    std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace vismo::log
