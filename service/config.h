// Service settings: built-in defaults, then a "key = value" file, then
// command-line overrides ("--port 0" sets `port`). No secret has a default.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vismo {

struct Config {
    std::string address = "127.0.0.1";
    std::uint16_t port = 8000;
    std::string data_dir;  // default: $XDG_DATA_HOME/vismo-service
    std::string web_root;  // empty: the web client's files are not served
    bool allow_unsigned_registration = false;

    // Relay credentials for the TURN server (coturn's REST scheme). Without a
    // secret the endpoint answers 503.
    std::string turn_secret;
    std::vector<std::string> turn_urls;
    int turn_ttl_seconds = 86400;

    // Spheres.
    int sphere_lifetime_seconds = 3600;
    int sphere_warning_seconds = 120;
    int sphere_heartbeat_timeout_seconds = 30;
    int max_spheres = 10000;
    int max_spheres_per_user = 4;

    // Limits of what one client may send.
    std::size_t max_ws_message_bytes = 192 * 1024 * 1024;  // a sphere file travels inline
    std::size_t max_json_body_bytes = 64 * 1024;
    std::size_t max_json_depth = 32;
    std::size_t max_offline_envelope_bytes = 256 * 1024;
    int max_offline_envelopes_per_user = 500;
    std::uint64_t max_media_bytes = 100ull * 1024 * 1024 + 28;
    int media_ttl_seconds = 86400;
    int media_token_ttl_seconds = 300;
    int max_connections_per_address = 256;
    double rate_messages_per_second = 50;
    double rate_burst = 200;
    std::size_t send_queue_max_bytes = 256 * 1024 * 1024;
    std::size_t send_queue_max_messages = 4096;
    int register_timeout_seconds = 15;
    int http_timeout_seconds = 30;
    int upload_timeout_seconds = 600;

    // Origins allowed besides the built-in ones and the service's own.
    std::vector<std::string> extra_origins;
    std::string log_level = "info";

    std::string config_path;
};

// Parses the command line (and the file named by --config). On error returns
// false and fills `error`.
bool load_config(int argc, char** argv, Config& config, std::string& error);
bool apply_setting(Config& config, const std::string& key, const std::string& value,
                   std::string& error);
std::string default_data_dir();

}  // namespace vismo
