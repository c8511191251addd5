// Spheres: short-lived rooms of up to three members, admitted by capability
// tokens. Pure state: every operation returns the messages to send, so the
// relay decides how they travel and tests can drive it with a clock.
#pragma once

#include "json.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace vismo {

using ConnectionId = std::uint64_t;

struct Outgoing {
    ConnectionId to;
    std::shared_ptr<const std::string> text;
};
using Outbox = std::vector<Outgoing>;

struct SphereSettings {
    std::int64_t lifetime_ms = 3600000;
    std::int64_t warning_ms = 120000;
    // A member silent for this long destroys the sphere; clients beat every 10 s.
    std::int64_t heartbeat_timeout_ms = 30000;
    std::size_t max_spheres = 10000;
    int max_spheres_per_user = 4;
};

class SphereRegistry {
public:
    static constexpr int kTokenCount = 3;  // the creator's and two invitations

    // Whether two nicknames hold an accepted chat (for joins without token).
    using ChatPeers = std::function<bool(const std::string&, const std::string&)>;

    explicit SphereRegistry(SphereSettings settings, ChatPeers chat_peers = {});

    // `nickname` is the sender's display nickname; the service fills it in
    // from the authenticated socket.
    Outbox create(ConnectionId from, const std::string& nickname, const json::Value& msg, std::int64_t now);
    Outbox join_token(ConnectionId from, const std::string& nickname, const json::Value& msg, std::int64_t now);
    Outbox join(ConnectionId from, const std::string& nickname, const json::Value& msg, std::int64_t now);
    Outbox reject(ConnectionId from, const std::string& nickname, const json::Value& msg);
    Outbox heartbeat(ConnectionId from, const json::Value& msg, std::int64_t now);
    // `from` is 0 for the page's unload beacon, which proves membership by
    // the token hash alone.
    Outbox leave(ConnectionId from, const json::Value& msg);
    Outbox message(ConnectionId from, const std::string& nickname, const json::Value& msg);
    // "sphere_call_start", "_accept", "_reject", "_end": to every other member.
    Outbox call_announce(ConnectionId from, const std::string& nickname, const json::Value& msg);
    // "sphere_call_offer", "_answer", "_ice": to the member named in `to_nickname`.
    Outbox call_signal(ConnectionId from, const std::string& nickname, const json::Value& msg);
    Outbox disconnected(ConnectionId conn);
    // Expiry warnings, expiry and heartbeat timeouts.
    Outbox tick(std::int64_t now);

    std::size_t size() const { return spheres_.size(); }
    bool exists(const std::string& id) const { return spheres_.count(id) != 0; }

private:
    struct Member {
        std::string token_hash;
        std::string nickname;
        ConnectionId conn;
        std::int64_t last_heartbeat;
    };
    struct Slot {
        std::string token_hash;
        bool used = false;
    };
    struct Sphere {
        std::string id, name, theme, creator;
        ConnectionId creator_conn = 0;
        std::int64_t created_at = 0, expires_at = 0;
        bool warned = false;
        Slot slots[kTokenCount];
        std::vector<Member> members;
        std::vector<std::string> named_members;
    };

    json::Value record(const Sphere& s) const;
    static const char* status(const Sphere& s);
    Member* member_by_conn(Sphere& s, ConnectionId conn);
    Member* member_by_hash(Sphere& s, const std::string& hash);
    Sphere* find(const json::Value& msg);
    void destroy(const std::string& id, const std::string& reason, Outbox& out);
    static void send(Outbox& out, ConnectionId to, const json::Value& v);
    static void send_others(Outbox& out, const Sphere& s, ConnectionId except,
                            const std::shared_ptr<const std::string>& text);

    SphereSettings settings_;
    ChatPeers chat_peers_;
    std::unordered_map<std::string, Sphere> spheres_;
};

}  // namespace vismo
