/*
 * Keeps every sphere in one map keyed by its id and answers each client operation by building an
 * Outbox of serialized messages, never by sending. A sphere has three slots, each holding only the
 * SHA-256 hash of a random token; the creator gets the plain tokens once, and joining with a token
 * or through an accepted chat marks a slot used and appends a member tied to its connection id.
 * Membership checks go by connection id or token hash. Every way a sphere ends passes through
 * destroy, which tells the members and the creator's connection and then erases the sphere.
 */
#include "sphere_registry.h"

#include "crypto.h"
#include "identity_registry.h"

#include <algorithm>

namespace vismo {

namespace {

// Accepts 1 to 100 ASCII letters, digits, underscores or hyphens; anything else, including any
// non-ASCII byte, fails.
bool valid_sphere_id(const std::string& id) {
    if (id.empty() || id.size() > 100) return false;
    for (char c : id) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                  c == '-';
        if (!ok) return false;
    }
    return true;
}

// Returns the fallback for a missing or empty value and the whole string when it fits in `max`
// bytes. Otherwise the cut starts at byte `max` and backs up while that byte is a UTF-8
// continuation byte (10xxxxxx), so a multi-byte character that straddles the limit is dropped
// whole. For example, with max 64 and a two-byte character at bytes 63 and 64, the cut lands at
// 63.
std::string short_text(const std::string* s, std::size_t max, const char* fallback) {
    if (!s || s->empty()) return fallback;
    if (s->size() <= max) return *s;
    // Cut at a character boundary.
    std::size_t n = max;
    while (n > 0 && (static_cast<unsigned char>((*s)[n]) & 0xC0) == 0x80) --n;
    return s->substr(0, n);
}

json::Object typed(const char* type) {
    json::Object o;
    o.set("type", type);
    return o;
}

// Errors reuse the reply type the client waits for (such as "sphere_created") with an added
// "error" field, so the client can match the failure to its request.
json::Value error_answer(const char* type, const std::string& error) {
    json::Object o = typed(type);
    o.set("error", error);
    return o;
}

// The member's message as relayed: what it sent, with the sender's name
// filled in by the service rather than taken from the client.
std::shared_ptr<const std::string> relayed(const json::Value& msg, const std::string& nickname) {
    // Copies every field except a client-supplied "from_nickname" and then appends the
    // authenticated one. The other fields keep their order, and a forged sender name never reaches
    // other members.
    json::Object o;
    for (const auto& [k, v] : msg.as_object().members())
        if (k != "from_nickname") o.members().emplace_back(k, v);
    o.set("from_nickname", nickname);
    return std::make_shared<const std::string>(json::serialize(json::Value(std::move(o))));
}

}  // namespace

SphereRegistry::SphereRegistry(SphereSettings settings, ChatPeers chat_peers)
    : settings_(settings), chat_peers_(std::move(chat_peers)) {}

void SphereRegistry::send(Outbox& out, ConnectionId to, const json::Value& v) {
    // Each call serializes separately. The broadcast helpers share one serialized string among all
    // recipients instead.
    out.push_back({to, std::make_shared<const std::string>(json::serialize(v))});
}

void SphereRegistry::send_others(Outbox& out, const Sphere& s, ConnectionId except,
                                 const std::shared_ptr<const std::string>& text) {
    for (const auto& m : s.members)
        if (m.conn != except) out.push_back({m.conn, text});
}

// A sphere counts as "active" from two connected members on and as "waiting" below that, whoever
// created it.
const char* SphereRegistry::status(const Sphere& s) { return s.members.size() >= 2 ? "active" : "waiting"; }

json::Value SphereRegistry::record(const Sphere& s) const {
    json::Object r;
    r.set("id", s.id);
    r.set("name", s.name);
    json::Array names;
    for (const auto& n : s.named_members) names.emplace_back(n);
    r.set("members", std::move(names));
    r.set("status", status(s));
    r.set("theme", s.theme);
    // "connected_tokens" counts live members, while "token_count" is always kTokenCount.
    // "coverTraffic" is always reported disabled.
    r.set("connected_tokens", static_cast<std::int64_t>(s.members.size()));
    r.set("token_count", kTokenCount);
    r.set("creator", s.creator);
    r.set("created_at", s.created_at);
    r.set("expires_at", s.expires_at);
    json::Object cover;
    cover.set("enabled", false);
    cover.set("totalMembersCount", static_cast<std::int64_t>(s.members.size()));
    r.set("coverTraffic", std::move(cover));
    return r;
}

SphereRegistry::Member* SphereRegistry::member_by_conn(Sphere& s, ConnectionId conn) {
    for (auto& m : s.members)
        if (m.conn == conn) return &m;
    return nullptr;
}

SphereRegistry::Member* SphereRegistry::member_by_hash(Sphere& s, const std::string& hash) {
    for (auto& m : s.members)
        if (m.token_hash == hash) return &m;
    return nullptr;
}

// The pointer aims into spheres_ and is valid only until that sphere is erased.
SphereRegistry::Sphere* SphereRegistry::find(const json::Value& msg) {
    const std::string* id = msg.string_member("sphere_id");
    if (!id) return nullptr;
    auto it = spheres_.find(*id);
    return it == spheres_.end() ? nullptr : &it->second;
}

void SphereRegistry::destroy(const std::string& id, const std::string& reason, Outbox& out) {
    auto it = spheres_.find(id);
    if (it == spheres_.end()) return;
    json::Object o = typed("sphere_destroyed");
    o.set("sphere_id", id);
    o.set("reason", reason);
    auto text = std::make_shared<const std::string>(json::serialize(json::Value(std::move(o))));
    // The creator may hold no member entry, for example before it joins with its own token. The
    // list ensures it still hears of the end, and hears of it once, not twice.
    std::vector<ConnectionId> told;
    for (const auto& m : it->second.members) {
        out.push_back({m.conn, text});
        told.push_back(m.conn);
    }
    if (it->second.creator_conn && std::find(told.begin(), told.end(), it->second.creator_conn) == told.end())
        out.push_back({it->second.creator_conn, text});
    // Erasing here invalidates any Sphere or Member pointer the caller still holds, so callers
    // return right after calling destroy.
    spheres_.erase(it);
}

Outbox SphereRegistry::create(ConnectionId from, const std::string& nickname, const json::Value& msg,
                              std::int64_t now) {
    Outbox out;
    const std::string* id = msg.string_member("sphere_id");
    if (!id || !valid_sphere_id(*id)) {
        send(out, from, error_answer("sphere_created", "Invalid sphere id"));
        return out;
    }
    // Checks run from cheapest to costliest. A duplicate id is refused before the global limit,
    // and the per-creator count scans every sphere.
    if (spheres_.count(*id)) {
        send(out, from, error_answer("sphere_created", "Sphere already exists"));
        return out;
    }
    if (spheres_.size() >= settings_.max_spheres) {
        send(out, from, error_answer("sphere_created", "Too many spheres, try again later"));
        return out;
    }
    int mine = 0;
    // The limit is counted per creating connection id, not per nickname, so a reconnect starts a
    // fresh count.
    for (const auto& [_, s] : spheres_)
        if (s.creator_conn == from) ++mine;
    if (mine >= settings_.max_spheres_per_user) {
        send(out, from, error_answer("sphere_created", "Too many open spheres"));
        return out;
    }

    Sphere s;
    s.id = *id;
    s.name = short_text(msg.string_member("name"), 64, "Sfera");
    s.theme = short_text(msg.string_member("theme"), 32, "green");
    s.creator = nickname;
    s.creator_conn = from;
    s.created_at = now;
    // With the default settings a sphere lives one hour from creation, however active it is.
    s.expires_at = now + settings_.lifetime_ms;
    s.named_members.push_back(nickname);
    // Only the hashes are kept, so the plain tokens exist only in this reply. Slot 0 becomes the
    // creator's own token and slots 1 and 2 become invitations.
    std::string tokens[kTokenCount];
    for (int i = 0; i < kTokenCount; ++i) {
        tokens[i] = crypto::random_hex(32);
        s.slots[i].token_hash = crypto::sha256_hex(tokens[i]);
    }

    json::Object o = typed("sphere_created");
    o.set("sphere", record(s));
    o.set("my_token", tokens[0]);
    json::Array invites;
    for (int i = 1; i < kTokenCount; ++i) invites.emplace_back(tokens[i]);
    o.set("invite_tokens", std::move(invites));
    spheres_.emplace(s.id, std::move(s));
    send(out, from, json::Value(std::move(o)));
    return out;
}

Outbox SphereRegistry::join_token(ConnectionId from, const std::string& nickname, const json::Value& msg,
                                  std::int64_t now) {
    Outbox out;
    Sphere* s = find(msg);
    const std::string* token = msg.string_member("token");
    if (!s) {
        send(out, from, error_answer("sphere_joined", "Sphere not found"));
        return out;
    }
    if (!token || token->empty() || token->size() > 256) {
        send(out, from, error_answer("sphere_joined", "Invalid token"));
        return out;
    }
    // Token lookup goes by hash, so any of the three slots, including the creator's slot 0, admits
    // whoever presents its token.
    std::string hash = crypto::sha256_hex(*token);
    Slot* slot = nullptr;
    for (auto& sl : s->slots)
        if (sl.token_hash == hash) slot = &sl;
    if (!slot) {
        send(out, from, error_answer("sphere_joined", "Invalid token"));
        return out;
    }
    if (slot->used) {
        // A capability token is good for one entry. A second use means it
        // leaked: the room is no longer private, so it ends for everyone.
        std::string id = s->id;
        // The sphere is erased before the refusal is queued. Members therefore get
        // "sphere_destroyed" and the replaying client gets the error as well.
        destroy(id, "token_replay_attack", out);
        send(out, from, error_answer("sphere_joined", "Token already used"));
        return out;
    }
    // The membership check comes after the replay check, so a member who resends its own used
    // token also ends the sphere.
    if (member_by_conn(*s, from)) {
        send(out, from, error_answer("sphere_joined", "Already a member"));
        return out;
    }
    // The slot is marked used only after every refusal has passed, so a failed attempt does not
    // use up the token.
    slot->used = true;
    s->members.push_back({hash, nickname, from, now});

    json::Object joined = typed("sphere_joined");
    joined.set("sphere", record(*s));
    joined.set("token_hash", hash);
    send(out, from, json::Value(std::move(joined)));

    json::Object others = typed("sphere_token_joined");
    others.set("sphere_id", s->id);
    others.set("connected_count", static_cast<std::int64_t>(s->members.size()));
    others.set("status", status(*s));
    send_others(out, *s, from, std::make_shared<const std::string>(json::serialize(json::Value(std::move(others)))));
    return out;
}

Outbox SphereRegistry::join(ConnectionId from, const std::string& nickname, const json::Value& msg,
                            std::int64_t now) {
    Outbox out;
    Sphere* s = find(msg);
    if (!s) {
        send(out, from, error_answer("sphere_joined", "Sphere not found"));
        return out;
    }
    if (member_by_conn(*s, from)) {
        send(out, from, error_answer("sphere_joined", "Already a member"));
        return out;
    }
    // Without a token the joiner must hold an accepted chat with a member:
    // knowing a sphere id alone lets nobody in.
    bool vouched = false;
    // Any one current member with an accepted chat is enough. Names are lowered because chat_peers
    // compares lower-case nicknames. An unset callback lets nobody in this way.
    for (const auto& m : s->members)
        if (chat_peers_ && chat_peers_(lower(m.nickname), lower(nickname))) vouched = true;
    if (!vouched) {
        send(out, from, error_answer("sphere_joined", "Not invited"));
        return out;
    }
    Slot* slot = nullptr;
    // The search starts at slot 1, so the creator's own slot 0 is never given away. The joiner
    // takes the first unused invitation's hash as its identity and never learns the plain token.
    for (int i = 1; i < kTokenCount && !slot; ++i)
        if (!s->slots[i].used) slot = &s->slots[i];
    if (!slot) {
        send(out, from, error_answer("sphere_joined", "Sphere is full"));
        return out;
    }
    slot->used = true;
    s->members.push_back({slot->token_hash, nickname, from, now});
    s->named_members.push_back(nickname);

    json::Object joined = typed("sphere_joined");
    joined.set("sphere", record(*s));
    joined.set("token_hash", slot->token_hash);
    send(out, from, json::Value(std::move(joined)));

    json::Object others = typed("sphere_member_joined");
    others.set("sphere_id", s->id);
    others.set("nickname", nickname);
    json::Array names;
    for (const auto& n : s->named_members) names.emplace_back(n);
    others.set("members", std::move(names));
    others.set("status", status(*s));
    send_others(out, *s, from, std::make_shared<const std::string>(json::serialize(json::Value(std::move(others)))));
    return out;
}

Outbox SphereRegistry::reject(ConnectionId from, const std::string& nickname, const json::Value& msg) {
    Outbox out;
    Sphere* s = find(msg);
    const std::string* inviter = msg.string_member("inviter");
    // A sphere or inviter that is missing leaves the outbox empty, and the decliner itself never
    // gets an answer.
    if (!s || !inviter) return out;
    // Only a member can be told; the refusal names who declined.
    for (const auto& m : s->members) {
        if (lower(m.nickname) != lower(*inviter) || m.conn == from) continue;
        json::Object o = typed("sphere_invite_result");
        o.set("sphere_id", s->id);
        o.set("error", nickname + " declined");
        o.set("from_nickname", nickname);
        send(out, m.conn, json::Value(std::move(o)));
    }
    return out;
}

Outbox SphereRegistry::heartbeat(ConnectionId from, const json::Value& msg, std::int64_t now) {
    Outbox out;
    Sphere* s = find(msg);
    const std::string* hash = msg.string_member("token_hash");
    if (!s || !hash) return out;
    // A hash that belongs to another connection is ignored, so one client cannot keep someone
    // else's membership alive.
    if (Member* m = member_by_hash(*s, *hash); m && m->conn == from) m->last_heartbeat = now;
    return out;
}

Outbox SphereRegistry::leave(ConnectionId from, const json::Value& msg) {
    Outbox out;
    Sphere* s = find(msg);
    const std::string* hash = msg.string_member("token_hash");
    if (!s || !hash) return out;
    Member* m = member_by_hash(*s, *hash);
    // With from == 0, a matching member hash alone is enough, as the unload beacon sends no
    // socket.
    bool allowed = m && (from == 0 || m->conn == from);
    // The creator may also end a sphere it has not entered yet.
    if (!m && from != 0 && from == s->creator_conn && s->slots[0].token_hash == *hash) allowed = true;
    if (!allowed) return out;
    // The id is copied so the reference passed to destroy does not point into the sphere that
    // destroy erases.
    std::string id = s->id;
    // Any single member who leaves ends the sphere for everyone.
    destroy(id, "user_left", out);
    return out;
}

Outbox SphereRegistry::message(ConnectionId from, const std::string& nickname, const json::Value& msg) {
    Outbox out;
    Sphere* s = find(msg);
    const std::string* hash = msg.string_member("token_hash");
    Member* m = s && hash ? member_by_hash(*s, *hash) : nullptr;
    // The hash must belong to the sending connection, so a leaked hash cannot be used to post from
    // another socket.
    if (!m || m->conn != from) {
        json::Object e = typed("error");
        e.set("code", "NOT_A_MEMBER");
        e.set("error", "not a member of this sphere");
        send(out, from, json::Value(std::move(e)));
        return out;
    }
    send_others(out, *s, from, relayed(msg, nickname));
    json::Object ack = typed("sphere_message_ack");
    ack.set("sphere_id", s->id);
    // msg_id is echoed unchanged, of whatever JSON type, so the client can match the ack. Without
    // it the ack carries only the sphere id.
    if (const json::Value* id = msg.member("msg_id")) ack.set("msg_id", *id);
    send(out, from, json::Value(std::move(ack)));
    return out;
}

Outbox SphereRegistry::call_announce(ConnectionId from, const std::string& nickname, const json::Value& msg) {
    Outbox out;
    Sphere* s = find(msg);
    if (!s) return out;
    Member* m = member_by_conn(*s, from);
    if (!m) return out;
    send_others(out, *s, from, relayed(msg, nickname));
    return out;
}

Outbox SphereRegistry::call_signal(ConnectionId from, const std::string& nickname, const json::Value& msg) {
    Outbox out;
    Sphere* s = find(msg);
    const std::string* to = msg.string_member("to_nickname");
    // Unlike message, membership here is checked by connection, not by token hash.
    if (!s || !to || !member_by_conn(*s, from)) return out;
    std::string target = lower(*to);
    for (const auto& m : s->members) {
        if (m.conn != from && lower(m.nickname) == target) {
            // Only the first member whose lower-cased nickname matches gets the signal. A target
            // that is absent, or that is the sender, drops it silently.
            out.push_back({m.conn, relayed(msg, nickname)});
            break;
        }
    }
    return out;
}

Outbox SphereRegistry::disconnected(ConnectionId conn) {
    Outbox out;
    // Ids are collected first because destroy erases from spheres_, which would invalidate the
    // loop's iterator.
    std::vector<std::string> doomed;
    for (auto& [id, s] : spheres_)
        if (s.creator_conn == conn || member_by_conn(s, conn)) doomed.push_back(id);
    for (const auto& id : doomed) {
        // The one who left is gone; only the others hear of it.
        auto& s = spheres_.at(id);
        s.members.erase(std::remove_if(s.members.begin(), s.members.end(),
                                       [conn](const Member& m) { return m.conn == conn; }),
                        s.members.end());
        // Clearing creator_conn keeps destroy from queuing a notice for the closed connection.
        if (s.creator_conn == conn) s.creator_conn = 0;
        destroy(id, "user_disconnected", out);
    }
    return out;
}

Outbox SphereRegistry::tick(std::int64_t now) {
    Outbox out;
    std::vector<std::pair<std::string, std::string>> doomed;
    for (auto& [id, s] : spheres_) {
        if (now >= s.expires_at) {
            doomed.emplace_back(id, "expired");
            continue;
        }
        // A creator that never entered its own sphere counts as silent too.
        if (s.members.empty() && now - s.created_at > settings_.heartbeat_timeout_ms) {
            doomed.emplace_back(id, "heartbeat_timeout");
            continue;
        }
        bool timed_out = false;
        for (const auto& m : s.members) {
            if (now - m.last_heartbeat > settings_.heartbeat_timeout_ms) {
                json::Object o = typed("sphere_heartbeat_timeout");
                o.set("sphere_id", id);
                // Only the silent members get this notice. The whole sphere is then destroyed, so
                // everyone, them included, also gets "sphere_destroyed".
                send(out, m.conn, json::Value(std::move(o)));
                timed_out = true;
            }
        }
        if (timed_out) {
            doomed.emplace_back(id, "heartbeat_timeout");
            continue;
        }
        // warned ensures one warning per sphere. With the defaults it fires once 2 minutes or less
        // remain.
        if (!s.warned && now >= s.expires_at - settings_.warning_ms) {
            s.warned = true;
            json::Object o = typed("sphere_expiring");
            o.set("sphere_id", id);
            // Rounds up so the count never reads 0 while time is left. For example, 119001 ms
            // gives (119001 + 999) / 1000 = 120, and 1 ms gives 1.
            o.set("remaining_seconds", (s.expires_at - now + 999) / 1000);
            auto text = std::make_shared<const std::string>(json::serialize(json::Value(std::move(o))));
            for (const auto& m : s.members) out.push_back({m.conn, text});
        }
    }
    // Spheres are destroyed after the loop, for the same iterator reason as in disconnected.
    for (const auto& [id, reason] : doomed) destroy(id, reason, out);
    return out;
}

}  // namespace vismo
