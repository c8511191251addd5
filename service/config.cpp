/*
 * Fills a Config from an optional key = value file and then from command-line options, so
 * command-line values override the file. load_config first scans the arguments for --config and
 * loads that file. It then applies every --key value pair. Both sources go through apply_setting,
 * which checks each key and its range. The first error stops loading and leaves a message in
 * error. If nothing set data_dir, it falls back to a location taken from the environment.
 */
#include "config.h"

#include <charconv>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace vismo {

namespace {

// An all-whitespace string returns empty. "  a b \n" returns "a b".
std::string trim(const std::string& s) {
    auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    auto e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// Items are split on commas, trimmed, and empty ones dropped, so " a, ,b," gives {"a", "b"}.
std::vector<std::string> split_list(const std::string& s) {
    std::vector<std::string> out;
    std::stringstream in(s);
    std::string item;
    while (std::getline(in, item, ',')) {
        item = trim(item);
        if (!item.empty()) out.push_back(item);
    }
    return out;
}

// The whole string must parse as a long long, and the result must lie in the inclusive range [min,
// max]. On failure out is left unchanged. "8080x" and "-1" for a port both fail.
template <typename T>
bool parse_int(const std::string& v, T& out, T min, T max) {
    long long x = 0;
    auto r = std::from_chars(v.data(), v.data() + v.size(), x);
    if (r.ec != std::errc() || r.ptr != v.data() + v.size()) return false;
    if (x < static_cast<long long>(min) || x > static_cast<long long>(max)) return false;
    out = static_cast<T>(x);
    return true;
}

// Only these exact lowercase words are accepted. "True" or "Yes" is a bad value.
bool parse_bool(const std::string& v, bool& out) {
    if (v == "true" || v == "1" || v == "yes" || v == "on") return out = true, true;
    if (v == "false" || v == "0" || v == "no" || v == "off") return out = false, true;
    return false;
}

// The whole string must be consumed, and the result must be strictly positive, so "0" and "1.5s"
// are rejected.
bool parse_double(const std::string& v, double& out) {
    char* end = nullptr;
    out = std::strtod(v.c_str(), &end);
    return !v.empty() && end == v.c_str() + v.size() && out > 0;
}

// Lines are counted from 1 for error messages. Blank lines and lines starting with '#' are
// skipped.
bool load_file(const std::string& path, Config& config, std::string& error) {
    std::ifstream in(path);
    if (!in) {
        error = "cannot read config file " + path;
        return false;
    }
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        line = trim(line);
        if (line.empty() || line[0] == '#') continue;
        // The split happens at the first '=', so a value may itself contain '='.
        auto eq = line.find('=');
        if (eq == std::string::npos) {
            error = path + ":" + std::to_string(number) + ": expected key = value";
            return false;
        }
        // apply_setting's message is replaced by the same message with "path:line: " in front.
        if (!apply_setting(config, trim(line.substr(0, eq)), trim(line.substr(eq + 1)), error)) {
            error = path + ":" + std::to_string(number) + ": " + error;
            return false;
        }
    }
    return true;
}

}  // namespace

// Tries XDG_DATA_HOME first, then HOME/.local/share, and only when both are unset or empty falls
// back to a folder relative to the working directory.
std::string default_data_dir() {
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg)
        return std::string(xdg) + "/vismo-service";
    if (const char* home = std::getenv("HOME"); home && *home)
        return std::string(home) + "/.local/share/vismo-service";
    return "vismo-service-data";
}

// Each branch checks its value; a failed check leaves the field as it was. Text settings are taken
// as given. An unknown key is reported as such, while a rejected value becomes "bad value for"
// that key.
bool apply_setting(Config& c, const std::string& key, const std::string& v, std::string& error) {
    bool ok = true;
    // 1 << 30 is 1073741824, the upper bound for settings stored as plain ints.
    constexpr int kMaxInt = 1 << 30;
    if (key == "address") c.address = v;
    else if (key == "port") ok = parse_int<std::uint16_t>(v, c.port, 0, 65535);
    else if (key == "data_dir") c.data_dir = v;
    else if (key == "web_root") c.web_root = v;
    else if (key == "allow_unsigned_registration") ok = parse_bool(v, c.allow_unsigned_registration);
    else if (key == "turn_secret") c.turn_secret = v;
    else if (key == "turn_urls") c.turn_urls = split_list(v);
    else if (key == "turn_ttl_seconds") ok = parse_int(v, c.turn_ttl_seconds, 60, kMaxInt);
    else if (key == "sphere_lifetime_seconds") ok = parse_int(v, c.sphere_lifetime_seconds, 1, kMaxInt);
    else if (key == "sphere_warning_seconds") ok = parse_int(v, c.sphere_warning_seconds, 0, kMaxInt);
    else if (key == "sphere_heartbeat_timeout_seconds")
        ok = parse_int(v, c.sphere_heartbeat_timeout_seconds, 1, kMaxInt);
    else if (key == "max_spheres") ok = parse_int(v, c.max_spheres, 1, kMaxInt);
    else if (key == "max_spheres_per_user") ok = parse_int(v, c.max_spheres_per_user, 1, kMaxInt);
    else if (key == "max_ws_message_bytes")
        ok = parse_int<std::size_t>(v, c.max_ws_message_bytes, 1024, std::size_t{1} << 31);
    else if (key == "max_json_body_bytes")
        ok = parse_int<std::size_t>(v, c.max_json_body_bytes, 1024, std::size_t{1} << 30);
    else if (key == "max_json_depth") ok = parse_int<std::size_t>(v, c.max_json_depth, 2, 1000);
    else if (key == "max_offline_envelope_bytes")
        ok = parse_int<std::size_t>(v, c.max_offline_envelope_bytes, 1024, std::size_t{1} << 30);
    else if (key == "max_offline_envelopes_per_user")
        ok = parse_int(v, c.max_offline_envelopes_per_user, 1, kMaxInt);
    else if (key == "max_media_bytes")
        ok = parse_int<std::uint64_t>(v, c.max_media_bytes, 1, std::uint64_t{1} << 40);
    else if (key == "media_ttl_seconds") ok = parse_int(v, c.media_ttl_seconds, 1, kMaxInt);
    else if (key == "media_token_ttl_seconds") ok = parse_int(v, c.media_token_ttl_seconds, 1, kMaxInt);
    else if (key == "max_connections_per_address")
        ok = parse_int(v, c.max_connections_per_address, 1, kMaxInt);
    else if (key == "rate_messages_per_second") ok = parse_double(v, c.rate_messages_per_second);
    else if (key == "rate_burst") ok = parse_double(v, c.rate_burst);
    else if (key == "send_queue_max_bytes")
        ok = parse_int<std::size_t>(v, c.send_queue_max_bytes, 1024, std::size_t{1} << 40);
    else if (key == "send_queue_max_messages")
        ok = parse_int<std::size_t>(v, c.send_queue_max_messages, 1, std::size_t{1} << 30);
    else if (key == "register_timeout_seconds") ok = parse_int(v, c.register_timeout_seconds, 1, kMaxInt);
    else if (key == "http_timeout_seconds") ok = parse_int(v, c.http_timeout_seconds, 1, kMaxInt);
    else if (key == "upload_timeout_seconds") ok = parse_int(v, c.upload_timeout_seconds, 1, kMaxInt);
    else if (key == "extra_origins") c.extra_origins = split_list(v);
    else if (key == "log_level") {
        // Only these four levels are accepted. Any other value leaves the current log_level in
        // place.
        ok = v == "debug" || v == "info" || v == "warn" || v == "error";
        if (ok) c.log_level = v;
    } else {
        error = "unknown setting '" + key + "'";
        return false;
    }
    if (!ok) error = "bad value for '" + key + "'";
    return ok;
}

// This first pass only finds the config path. If --config appears more than once, the last one
// wins.
bool load_config(int argc, char** argv, Config& config, std::string& error) {
    // The file comes first so that command-line values override it.
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--config") config.config_path = argv[i + 1];
    if (!config.config_path.empty() && !load_file(config.config_path, config, error)) return false;

    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Every argument must be a "--name" with at least one character after the dashes, followed
        // by its value.
        if (arg.rfind("--", 0) != 0 || arg.size() < 3) {
            error = "unexpected argument '" + arg + "'";
            return false;
        }
        if (i + 1 >= argc) {
            error = "missing value for " + arg;
            return false;
        }
        std::string value = argv[++i];
        // The config value was already used in the first pass, so here it is only skipped.
        if (arg == "--config") continue;
        std::string key = arg.substr(2);
        // Dashes become underscores, so --max-spheres sets the file key max_spheres.
        for (auto& ch : key)
            if (ch == '-') ch = '_';
        if (!apply_setting(config, key, value, error)) return false;
    }
    // The default is used only when neither the file nor the command line set data_dir.
    if (config.data_dir.empty()) config.data_dir = default_data_dir();
    return true;
}

}  // namespace vismo
