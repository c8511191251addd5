/*
 * Keeps all process state of the chat relay and routes every WebSocket message and HTTP endpoint
 * through it: connection counts per address, live connections by id, registered users by nickname,
 * and chat pairings used for presence. Each message is rate limited and parsed, then answered,
 * used for registration, passed to the sphere manager, or relayed to another online user, with
 * offline envelopes stored for absent users. Identity keys, envelopes and media records share one
 * database file under the data directory. A one-second timer drives sphere time handling and,
 * every sixtieth tick, purging of expired blobs, envelopes and proofs.
 */
#include "shared_state.h"

#include "crypto.h"
#include "log.h"

#include <algorithm>
#include <chrono>
#include <filesystem>

namespace vismo {

namespace {

// Answer types: what the sender writes and what its peer receives.
constexpr std::pair<std::string_view, std::string_view> kRenamed[] = {
    {"accept_request", "request_accepted"}, {"reject_request", "request_rejected"},
    {"cancel_request", "request_cancelled"}, {"end_chat", "chat_ended"},
    {"call_accept", "call_accepted"},       {"call_reject", "call_rejected"},
    {"call_end", "call_ended"},
};

// Relayed unchanged, addressed by `to_nickname`.
constexpr std::string_view kAddressed[] = {
    "chat_request", "sealed_message", "encrypted_message", "read_receipt", "typing",
    "edit_message", "delete_message", "offline_envelope", "call_request", "webrtc_offer",
    "webrtc_answer", "ice_candidate",
};

// Screen sharing addresses with `to` and is delivered with `from`.
constexpr std::string_view kScreenShare[] = {
    "screen_share_start", "screen_share_stop", "screen_share_request",
    "screen_share_offer", "screen_share_answer", "screen_share_ice",
};

// Only these sphere types reach the manager; any other type starting with sphere_ is dropped
// without a reply by on_message.
constexpr std::string_view kSphereTypes[] = {
    "sphere_create",      "sphere_join_token",  "sphere_join",        "sphere_reject",
    "sphere_heartbeat",   "sphere_leave",       "sphere_message",     "sphere_call_start",
    "sphere_call_accept", "sphere_call_reject", "sphere_call_end",    "sphere_call_offer",
    "sphere_call_answer", "sphere_call_ice",
};

// Limit on chat partners per nickname; pair adds nothing once either side has this many.
constexpr std::size_t kMaxChatPeers = 512;

// A linear search is enough because the longest list has 14 entries.
template <std::size_t N>
bool contains(const std::string_view (&list)[N], std::string_view s) {
    return std::find(std::begin(list), std::end(list), s) != std::end(list);
}

// Serialises once into a shared, immutable buffer, the form that Peer::send takes.
std::shared_ptr<const std::string> text_of(const json::Value& v) {
    return std::make_shared<const std::string>(json::serialize(v));
}

// WebSocket error frames carry type error, a machine-readable code and a readable message.
json::Value error_message(std::string_view code, std::string_view error) {
    json::Object o;
    o.set("type", "error");
    o.set("code", code);
    o.set("error", error);
    return o;
}

HttpAnswer answer(unsigned status, json::Object body) {
    return {status, json::serialize(json::Value(std::move(body)))};
}

// HTTP error bodies have no type field, and code is left out when empty.
HttpAnswer http_error(unsigned status, std::string_view code, std::string_view error) {
    json::Object o;
    if (!code.empty()) o.set("code", code);
    o.set("error", error);
    return answer(status, std::move(o));
}

std::filesystem::path database_path(const Config& c) {
    // Creates the data directory and its parents before the database opens; a failure throws into
    // main's fatal handler.
    std::filesystem::create_directories(c.data_dir);
    return std::filesystem::path(c.data_dir) / "vismo-service.sqlite3";
}

// Seconds are widened to 64 bits before multiplying, so 3,000,000 s gives 3,000,000,000 ms without
// int overflow.
SphereSettings sphere_settings(const Config& c) {
    SphereSettings s;
    s.lifetime_ms = std::int64_t{c.sphere_lifetime_seconds} * 1000;
    s.warning_ms = std::int64_t{c.sphere_warning_seconds} * 1000;
    s.heartbeat_timeout_ms = std::int64_t{c.sphere_heartbeat_timeout_seconds} * 1000;
    s.max_spheres = static_cast<std::size_t>(c.max_spheres);
    s.max_spheres_per_user = c.max_spheres_per_user;
    return s;
}

}  // namespace

// Wall-clock milliseconds since the epoch; every expiry, token and rate computation in this file
// reads this one clock.
std::int64_t now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Members are built in declaration order, and db_ reads config_ while identities_, envelopes_ and
// blobs_ read db_, so config_ and db_ must stay declared before them. The sphere manager gets a
// callback into chat_peers so it can ask about pairings it does not hold.
SharedState::SharedState(boost::asio::io_context& ioc, Config config)
    : ioc_(ioc),
      config_(std::move(config)),
      db_(database_path(config_).string()),
      identities_(db_),
      envelopes_(db_, config_.max_offline_envelopes_per_user),
      blobs_(db_, std::filesystem::path(config_.data_dir) / "media",
             std::int64_t{config_.media_ttl_seconds} * 1000, std::int64_t{config_.media_token_ttl_seconds} * 1000),
      spheres_(sphere_settings(config_),
               [this](const std::string& a, const std::string& b) { return chat_peers(a, b); }),
      timer_(ioc) {}

SharedState::~SharedState() = default;

// Purging once at startup keeps stale items from waiting for the sixtieth tick.
void SharedState::start() {
    blobs_.purge_expired(now_ms());
    envelopes_.purge_expired(now_ms());
    tick();
}

void SharedState::stop() {
    // The flag is set before cancelling, so a tick already queued with success still sees it and
    // does not re-arm.
    stopped_ = true;
    timer_.cancel();
}

void SharedState::tick() {
    if (stopped_) return;
    std::int64_t now = now_ms();
    // Whatever messages sphere time handling yields are sent out through deliver.
    deliver(spheres_.tick(now));
    // The heavier purges run every 60 ticks, about once a minute.
    if (++ticks_ % 60 == 0) {
        int blobs = blobs_.purge_expired(now);
        auto envelopes = envelopes_.purge_expired(now);
        proofs_.purge(now);
        if (blobs || envelopes)
            log::info("purged", {{"blobs", std::to_string(blobs)}, {"envelopes", std::to_string(envelopes)}});
    }
    timer_.expires_after(std::chrono::seconds(1));
    // The timer is a member, and a cancelled wait arrives with an error code, so no further tick
    // runs after stop.
    timer_.async_wait([this](boost::system::error_code ec) {
        if (!ec) tick();
    });
}

bool SharedState::admit(const std::string& address) {
    // operator[] inserts a zero count the first time an address is seen.
    int& n = per_address_[address];
    if (n >= config_.max_connections_per_address) {
        // A refusal leaves the count unchanged: with a limit of 3 and 3 open, a fourth is refused
        // and the count stays 3.
        if (n == config_.max_connections_per_address)
            log::warn("connection_refused", {{"address", address}, {"reason", "per-address limit"}});
        return false;
    }
    ++n;
    return true;
}

void SharedState::release(const std::string& address) {
    auto it = per_address_.find(address);
    // The entry is erased when its count reaches zero, so the map holds only addresses with open
    // connections; an unknown address is ignored.
    if (it != per_address_.end() && --it->second <= 0) per_address_.erase(it);
}

std::shared_ptr<Peer> SharedState::online(const std::string& nickname) const {
    auto it = online_.find(nickname);
    if (it == online_.end()) return nullptr;
    // online_ holds weak pointers, so a session already destroyed returns an empty pointer here.
    return it->second.lock();
}

bool SharedState::chat_peers(const std::string& a, const std::string& b) const {
    auto it = chat_peers_.find(a);
    // Pairings are stored in both directions, so the answer is the same in either order.
    return it != chat_peers_.end() && it->second.count(b);
}

void SharedState::pair(const std::string& a, const std::string& b) {
    auto& pa = chat_peers_[a];
    auto& pb = chat_peers_[b];
    // The check runs before either insert, so pairing stays symmetric: if either side is full,
    // neither side gains the other.
    if (pa.size() >= kMaxChatPeers || pb.size() >= kMaxChatPeers) return;
    pa.insert(b);
    pb.insert(a);
}

void SharedState::unpair(const std::string& a, const std::string& b) {
    // Each direction is removed separately, and a set left empty is erased from the map.
    for (auto [x, y] : {std::pair{a, b}, std::pair{b, a}}) {
        auto it = chat_peers_.find(x);
        if (it == chat_peers_.end()) continue;
        it->second.erase(y);
        if (it->second.empty()) chat_peers_.erase(it);
    }
}

void SharedState::send_to(Peer& peer, const json::Value& v) { peer.send(text_of(v)); }

// Sphere output is addressed by connection id rather than nickname; ids with no live connection
// are skipped.
void SharedState::deliver(const Outbox& out) {
    for (const auto& o : out) {
        auto it = connections_.find(o.to);
        if (it == connections_.end()) continue;
        if (auto p = it->second.lock()) p->send(o.text);
    }
}

void SharedState::on_open(const std::shared_ptr<Peer>& peer) {
    // A new connection starts with a full bucket, so it may send rate_burst messages at once.
    peer->rate_tokens = config_.rate_burst;
    peer->rate_refilled_at = now_ms();
    connections_[peer->id] = peer;
}

bool SharedState::rate_allows(Peer& peer) {
    std::int64_t now = now_ms();
    // Token bucket example: at 5 messages a second and a burst of 10, a peer holding 0.2 tokens
    // that waits 300 ms gains 1.5 and reaches 1.7, so one message passes and 0.7 remains.
    double elapsed = static_cast<double>(now - peer.rate_refilled_at) / 1000.0;
    peer.rate_refilled_at = now;
    peer.rate_tokens = std::min(config_.rate_burst, peer.rate_tokens + elapsed * config_.rate_messages_per_second);
    if (peer.rate_tokens >= 1) {
        peer.rate_tokens -= 1;
        return true;
    }
    // One notice a second is enough; the rest are dropped quietly.
    if (now - peer.rate_notice_at >= 1000) {
        peer.rate_notice_at = now;
        json::Object o;
        o.set("type", "rate_limited");
        // The time for one token to refill, truncated and plus 1 ms; at 5 per second it is 201.
        o.set("retry_after_ms", static_cast<std::int64_t>(1000.0 / config_.rate_messages_per_second) + 1);
        send_to(peer, json::Value(std::move(o)));
    }
    return false;
}

void SharedState::on_message(const std::shared_ptr<Peer>& peer, std::string_view text) {
    // Rate limiting runs before parsing, so unparseable messages and pings also use up tokens.
    if (!rate_allows(*peer)) return;
    // Parsing is bounded by the configured nesting depth and WebSocket message size.
    auto parsed = json::parse(text, {config_.max_json_depth, config_.max_ws_message_bytes});
    if (auto* e = std::get_if<json::ParseError>(&parsed)) {
        send_to(*peer, error_message("BAD_JSON", e->message));
        return;
    }
    json::Value& msg = std::get<json::Value>(parsed);
    const std::string* type_ptr = msg.string_member("type");
    if (!type_ptr) {
        send_to(*peer, error_message("BAD_MESSAGE", "a message is a JSON object with a string type"));
        return;
    }
    // The type is copied so it does not depend on msg, whose members relay moves out.
    const std::string type = *type_ptr;
    if (type == "ping") {
        json::Object o;
        o.set("type", "pong");
        o.set("timestamp", now_ms());
        send_to(*peer, json::Value(std::move(o)));
        return;
    }
    // Until registration succeeds, only ping and register get an answer.
    if (!peer->registered) {
        if (type == "register") handle_register(peer, msg);
        else send_to(*peer, error_message("NOT_REGISTERED", "send register first"));
        return;
    }
    // A second register on an already registered socket is ignored without a reply.
    if (type == "register") return;  // once per socket
    // rfind at position 0 tests for a prefix.
    if (type.rfind("sphere_", 0) == 0) {
        if (contains(kSphereTypes, type)) handle_sphere(*peer, msg, type);
        return;
    }
    // Only listed types are relayed; renamed types match on the name the sender writes.
    if (contains(kAddressed, type) || contains(kScreenShare, type) ||
        std::any_of(std::begin(kRenamed), std::end(kRenamed), [&](auto& r) { return r.first == type; })) {
        relay(*peer, msg, type);
        return;
    }
    // Unknown types are ignored, as the clients do.
    log::debug("unknown_type", {{"conn", std::to_string(peer->id)}});
}

void SharedState::handle_register(const std::shared_ptr<Peer>& peer, const json::Value& msg) {
    // Logs the refusal with its code and reason, then hands the error frame to the peer's refuse.
    // Each check returns its result, which ends the handler.
    auto refuse = [&](std::string_view code, const std::string& why) {
        log::warn("register_refused", {{"conn", std::to_string(peer->id)}, {"address", peer->address},
                                       {"code", std::string(code)}, {"reason", why}});
        peer->refuse(text_of(error_message(code, why)));
    };
    // Nicknames are compared and stored in lower case. The socket path sets who this is, and the
    // message must agree with it.
    const std::string nick = lower(peer->path_nickname);
    const std::string* said = msg.string_member("nickname");
    const std::string* key = msg.string_member("identity_pub_key");
    if (!said || lower(*said) != nick) return refuse("BAD_PROOF", "nickname does not match the socket path");
    if (!key) return refuse("BAD_PROOF", "identity_pub_key missing");

    std::int64_t now = now_ms();
    auto registered_key = identities_.key_for(nick);
    // An unknown nickname is allowed only in unsigned mode, where the first key that passes the
    // P-256 check is bound to it and the fingerprint is cut to 128 characters.
    if (!registered_key) {
        if (!config_.allow_unsigned_registration) return refuse("BAD_PROOF", "nickname is not registered");
        auto der = crypto::base64_decode(*key);
        if (!der || !crypto::is_p256_spki(*der)) return refuse("BAD_KEY", "identity_pub_key is not a P-256 key");
        const std::string* fp = msg.string_member("fingerprint");
        identities_.bind(nick, *key, fp ? fp->substr(0, 128) : std::string(), now);
        registered_key = *key;
    }
    // On a key mismatch, unsigned mode with no proof member gives IDENTITY_MISMATCH; every other
    // case gives BAD_PROOF.
    if (*registered_key != *key) {
        if (config_.allow_unsigned_registration && !msg.string_member("proof") && !msg.member("proof"))
            return refuse("IDENTITY_MISMATCH", "nickname is registered with another key");
        return refuse("BAD_PROOF", "identity_pub_key is not the registered key");
    }
    const json::Value* proof = msg.member("proof");
    // An explicit null proof counts as no proof.
    if (proof && proof->is_null()) proof = nullptr;
    // A proof that is present is always checked, even in unsigned mode; outside unsigned mode the
    // check always runs. A returned reason refuses the registration.
    if (proof || !config_.allow_unsigned_registration) {
        if (auto why = proofs_.check(proof, "ws-register", nick, *registered_key, now))
            return refuse("BAD_PROOF", *why);
    }

    // A new socket for the same nickname wins. The old one is marked replaced and unregistered, so
    // its later on_close neither removes this socket from online_ nor announces the user as
    // offline.
    if (auto previous = online(nick); previous && previous.get() != peer.get()) {
        // The old socket may neither send nor receive as this user any more.
        previous->replaced = true;
        previous->registered = false;
        previous->close_replaced();
        // The old socket's sphere memberships end at once, under its own connection id.
        deliver(spheres_.disconnected(previous->id));
    }
    peer->registered = true;
    peer->nickname = nick;
    online_[nick] = peer;
    log::info("registered", {{"conn", std::to_string(peer->id)}, {"nickname", nick}});

    json::Object ok;
    ok.set("type", "registered");
    // The reply uses the nickname as written in the path, not the lower-cased key.
    ok.set("nickname", peer->path_nickname);
    send_to(*peer, json::Value(std::move(ok)));

    // Envelopes that waited, oldest first; each leaves the store once written.
    auto waiting = envelopes_.pending(nick, now);
    for (auto& e : waiting) {
        std::int64_t id = e.id;
        peer->send(std::make_shared<const std::string>(std::move(e.text)), [this, id] { envelopes_.remove(id); });
    }
    if (!waiting.empty()) log::info("envelopes_delivered", {{"nickname", nick}, {"count", std::to_string(waiting.size())}});

    // Presence: both sides of every chat learn that the other is there.
    if (auto it = chat_peers_.find(nick); it != chat_peers_.end()) {
        // Only online partners take part, and each pair exchanges two status messages, one in each
        // direction.
        for (const auto& other : it->second) {
            auto p = online(other);
            if (!p) continue;
            json::Object to_other;
            to_other.set("type", "online_status");
            to_other.set("nickname", peer->path_nickname);
            to_other.set("is_online", true);
            send_to(*p, json::Value(std::move(to_other)));
            json::Object to_self;
            to_self.set("type", "online_status");
            to_self.set("nickname", p->path_nickname);
            to_self.set("is_online", true);
            send_to(*peer, json::Value(std::move(to_self)));
        }
    }
}

void SharedState::relay(Peer& from, json::Value& msg, const std::string& type) {
    // Screen-share types use to and from; all others use to_nickname and from_nickname.
    const bool screen = type.rfind("screen_share_", 0) == 0;
    const char* to_field = screen ? "to" : "to_nickname";
    const char* from_field = screen ? "from" : "from_nickname";
    const std::string* to_ptr = msg.string_member(to_field);
    if (!to_ptr || !valid_nickname(*to_ptr)) {
        send_to(from, error_message("BAD_MESSAGE", std::string(to_field) + " missing or not a nickname"));
        return;
    }
    // Lower-cased for lookup; user_not_found echoes the nickname as it was sent.
    const std::string target = lower(*to_ptr);

    std::string out_type = type;
    // Answer types are renamed, so call_accept arrives as call_accepted; every other type is kept.
    for (const auto& [in, out] : kRenamed)
        if (in == type) out_type = out;

    // The sender is whoever owns this socket, never what the message claims.
    json::Object out;
    out.set("type", out_type);
    for (auto& [k, v] : msg.as_object().members()) {
        // Both sender field names are dropped for every type, along with type and the address
        // field; the remaining members are moved over in order, which leaves msg unusable below.
        if (k == "type" || k == to_field || k == "from_nickname" || k == "from") continue;
        out.members().emplace_back(std::move(k), std::move(v));
    }
    // A sealed message hides its sender; the envelope inside names it.
    if (type != "sealed_message") out.set(from_field, from.path_nickname);
    json::Value out_value(std::move(out));

    auto recipient = online(target);
    // Pairing happens only when the requester is online; end_chat unpairs in every case.
    if (type == "accept_request" && recipient) pair(from.nickname, target);
    if (type == "end_chat") unpair(from.nickname, target);

    // An online recipient gets every type at once, offline_envelope included, and nothing is
    // stored.
    if (recipient) {
        recipient->send(text_of(out_value));
        return;
    }
    // Of the messages for an absent user, only chat_request gets an answer, user_not_found.
    if (type == "chat_request") {
        json::Object o;
        o.set("type", "user_not_found");
        o.set("nickname", *to_ptr);
        send_to(from, json::Value(std::move(o)));
        return;
    }
    if (type == "offline_envelope") {
        const json::Value* envelope = out_value.member("envelope");
        // Reads out_value rather than msg, whose members were moved out above.
        if (!envelope || !envelope->is_object()) {
            send_to(from, error_message("BAD_MESSAGE", "envelope missing"));
            return;
        }
        // Envelopes are kept only for nicknames with a registered key.
        if (!identities_.key_for(target)) {
            send_to(from, error_message("USER_UNKNOWN", "no such user"));
            return;
        }
        std::int64_t now = now_ms();
        std::int64_t expires = EnvelopeStore::expiry_for(out_value, now);
        // An envelope already at or past its expiry is dropped without telling the sender.
        if (expires <= now) return;  // already stale: nothing to keep
        std::string text = json::serialize(out_value);
        // The size is measured on the rewritten text, sender field included, which is what gets
        // stored.
        if (text.size() > config_.max_offline_envelope_bytes) {
            send_to(from, error_message("TOO_LARGE", "offline envelope too large"));
            return;
        }
        if (!envelopes_.add(target, text, expires, now)) {
            send_to(from, error_message("MAILBOX_FULL", "too many envelopes waiting for this user"));
            return;
        }
        log::debug("envelope_stored", {{"recipient", target}});
    }
    // Other messages for someone who is away are dropped: live signals only.
}

void SharedState::handle_sphere(Peer& from, const json::Value& msg, const std::string& type) {
    // Every sphere call receives this socket's connection id and path nickname, never names taken
    // from the message.
    std::int64_t now = now_ms();
    const std::string& nick = from.path_nickname;
    // The four types left after these branches, call start, accept, reject and end, all go to
    // call_announce.
    if (type == "sphere_create") deliver(spheres_.create(from.id, nick, msg, now));
    else if (type == "sphere_join_token") deliver(spheres_.join_token(from.id, nick, msg, now));
    else if (type == "sphere_join") deliver(spheres_.join(from.id, nick, msg, now));
    else if (type == "sphere_reject") deliver(spheres_.reject(from.id, nick, msg));
    else if (type == "sphere_heartbeat") deliver(spheres_.heartbeat(from.id, msg, now));
    else if (type == "sphere_leave") deliver(spheres_.leave(from.id, msg));
    else if (type == "sphere_message") deliver(spheres_.message(from.id, nick, msg));
    else if (type == "sphere_call_offer" || type == "sphere_call_answer" || type == "sphere_call_ice")
        deliver(spheres_.call_signal(from.id, nick, msg));
    else deliver(spheres_.call_announce(from.id, nick, msg));
}

void SharedState::on_close(Peer& peer) {
    // Connection and sphere cleanup run for every socket; presence updates run only for a
    // registered socket that still owns its nickname.
    connections_.erase(peer.id);
    deliver(spheres_.disconnected(peer.id));
    // A replaced socket stops here, so it can neither erase the new socket's online_ entry nor
    // announce the user as offline.
    if (!peer.registered || peer.replaced) return;
    auto it = online_.find(peer.nickname);
    if (it == online_.end()) return;
    auto current = it->second.lock();
    // A different live socket now owns the nickname, so its entry stays; an expired pointer is
    // treated as this socket's own.
    if (current && current.get() != &peer) return;
    online_.erase(it);
    log::info("disconnected", {{"conn", std::to_string(peer.id)}, {"nickname", peer.nickname}});
    auto peers = chat_peers_.find(peer.nickname);
    if (peers == chat_peers_.end()) return;
    // Each online partner is told the user is offline and gets peer_disconnected; the pairings
    // themselves survive the disconnect.
    for (const auto& other : peers->second) {
        auto p = online(other);
        if (!p) continue;
        json::Object status;
        status.set("type", "online_status");
        status.set("nickname", peer.path_nickname);
        status.set("is_online", false);
        send_to(*p, json::Value(std::move(status)));
        json::Object gone;
        gone.set("type", "peer_disconnected");
        gone.set("from_nickname", peer.path_nickname);
        send_to(*p, json::Value(std::move(gone)));
    }
}

// ---- HTTP endpoints -------------------------------------------------------

HttpAnswer SharedState::register_identity(std::string_view body) {
    // HTTP bodies are bounded by max_json_body_bytes, which is separate from the WebSocket message
    // size limit.
    auto parsed = json::parse(body, {config_.max_json_depth, config_.max_json_body_bytes});
    if (auto* e = std::get_if<json::ParseError>(&parsed)) return http_error(400, "BAD_REQUEST", e->message);
    const json::Value& req = std::get<json::Value>(parsed);
    const std::string* nickname = req.string_member("nickname");
    const std::string* key = req.string_member("identity_pub_key");
    const std::string* fingerprint = req.string_member("fingerprint");
    if (!nickname || !valid_nickname(*nickname))
        return http_error(400, "BAD_NICKNAME", "nickname: 1 to 32 letters, digits, '_', '-' or '.'");
    if (!key) return http_error(400, "BAD_KEY", "identity_pub_key missing");
    auto der = crypto::base64_decode(*key);
    if (!der || !crypto::is_p256_spki(*der))
        return http_error(400, "BAD_KEY", "identity_pub_key is not a P-256 public key");
    // A fingerprint is required here, and one over 128 characters is refused, whereas WebSocket
    // registration truncates it.
    if (!fingerprint || fingerprint->size() > 128) return http_error(400, "BAD_REQUEST", "fingerprint missing");

    std::string nick = lower(*nickname);
    std::int64_t now = now_ms();
    const json::Value* proof = req.member("proof");
    if (proof && proof->is_null()) proof = nullptr;
    // The same proof rule as handle_register, checked under its own action label.
    if (proof || !config_.allow_unsigned_registration) {
        if (auto why = proofs_.check(proof, "register-identity", nick, *key, now)) {
            log::warn("registration_refused", {{"nickname", nick}, {"reason", *why}});
            return http_error(403, "BAD_PROOF", *why);
        }
    }
    // Only a mismatch is refused; every other outcome answers 200, and created tells a new binding
    // apart from a repeat.
    auto outcome = identities_.bind(nick, *key, *fingerprint, now);
    if (outcome == IdentityRegistry::Outcome::mismatch)
        return http_error(409, "IDENTITY_MISMATCH", "nickname is registered with another key");
    if (outcome == IdentityRegistry::Outcome::created) log::info("identity_created", {{"nickname", nick}});
    json::Object o;
    o.set("ok", true);
    o.set("nickname", nick);
    o.set("created", outcome == IdentityRegistry::Outcome::created);
    return answer(200, std::move(o));
}

// The TURN username is expiry:nickname, with the nickname as given rather than lower-cased, and
// the password is the base64 HMAC-SHA1 of that username keyed by turn_secret.
HttpAnswer SharedState::turn_credentials(std::string_view nickname) {
    if (!valid_nickname(nickname)) return http_error(400, "BAD_NICKNAME", "invalid nickname");
    if (config_.turn_secret.empty())
        return http_error(503, "TURN_DISABLED", "TURN relay credentials are not configured");
    // Credentials go only to a user who is connected and registered.
    if (!online(lower(nickname))) return http_error(403, "NOT_CONNECTED", "not connected");
    // An expiry in Unix seconds: at 1,000 s with a ttl of 3600 it is 4600, which gives a username
    // of 4600:alice.
    std::int64_t expiry = now_ms() / 1000 + config_.turn_ttl_seconds;
    std::string username = std::to_string(expiry) + ":" + std::string(nickname);
    auto mac = crypto::hmac_sha1(config_.turn_secret, username);
    json::Object o;
    json::Array urls;
    for (const auto& u : config_.turn_urls) urls.emplace_back(u);
    o.set("urls", std::move(urls));
    o.set("username", username);
    o.set("password", crypto::base64_encode(mac));
    o.set("ttl", config_.turn_ttl_seconds);
    return answer(200, std::move(o));
}

HttpAnswer SharedState::media_token(std::string_view body) {
    auto parsed = json::parse(body, {config_.max_json_depth, config_.max_json_body_bytes});
    if (auto* e = std::get_if<json::ParseError>(&parsed)) return http_error(400, "BAD_REQUEST", e->message);
    const json::Value& req = std::get<json::Value>(parsed);
    const std::string* nickname = req.string_member("nickname");
    const std::string* to = req.string_member("to_nickname");
    const std::string* action = req.string_member("action");
    if (!nickname || !valid_nickname(*nickname)) return http_error(400, "BAD_NICKNAME", "invalid nickname");
    // to_nickname must be present but may be empty; an empty one passes to grant_upload as is.
    if (!to || (!to->empty() && !valid_nickname(*to))) return http_error(400, "BAD_NICKNAME", "invalid to_nickname");
    if (!action) return http_error(400, "BAD_REQUEST", "action missing");
    std::string nick = lower(*nickname);
    // Tokens go only to nicknames that have a live, registered socket.
    if (!online(nick)) return http_error(403, "NOT_CONNECTED", "not connected");
    std::int64_t now = now_ms();

    if (*action == "upload") {
        auto grant = blobs_.grant_upload(nick, lower(*to), now);
        // Any refusal from grant_upload is reported as busy.
        if (std::holds_alternative<BlobStore::Refusal>(grant))
            return http_error(503, "BUSY", "too many pending tokens, try again later");
        auto& g = std::get<BlobStore::UploadGrant>(grant);
        json::Object o;
        o.set("token", g.token);
        o.set("media_id", g.media_id);
        o.set("max_bytes", static_cast<std::int64_t>(config_.max_media_bytes));
        return answer(200, std::move(o));
    }
    if (*action == "download") {
        const std::string* media_id = req.string_member("media_id");
        if (!media_id) return http_error(400, "BAD_REQUEST", "media_id missing");
        auto grant = blobs_.grant_download(nick, *media_id, now);
        if (auto* r = std::get_if<BlobStore::Refusal>(&grant)) {
            if (*r == BlobStore::Refusal::not_found) return http_error(404, "NOT_FOUND", "media not found");
            if (*r == BlobStore::Refusal::forbidden) return http_error(403, "FORBIDDEN", "not the recipient of this media");
            // Any refusal other than not_found or forbidden is reported as busy.
            return http_error(503, "BUSY", "too many pending tokens, try again later");
        }
        json::Object o;
        o.set("token", std::get<std::string>(grant));
        return answer(200, std::move(o));
    }
    return http_error(400, "BAD_REQUEST", "action must be upload or download");
}

std::variant<std::string, HttpAnswer> SharedState::begin_upload(std::string_view token) {
    // The token is exchanged for the media id that partial_path, finish_upload and abandon_upload
    // take.
    auto media_id = blobs_.redeem_upload(std::string(token), now_ms());
    if (!media_id) return http_error(403, "BAD_TOKEN", "invalid, used or expired upload token");
    return *media_id;
}

std::string SharedState::partial_path(const std::string& media_id) const {
    return blobs_.partial_path(media_id).string();
}

HttpAnswer SharedState::finish_upload(const std::string& media_id, std::uint64_t size) {
    // A failed completion also abandons the upload before the error is returned.
    if (!blobs_.complete_upload(media_id, size)) {
        blobs_.abandon_upload(media_id);
        return http_error(500, "STORE_FAILED", "upload could not be stored");
    }
    log::info("media_stored", {{"bytes", std::to_string(size)}});
    json::Object o;
    o.set("ok", true);
    o.set("media_id", media_id);
    o.set("size", static_cast<std::int64_t>(size));
    return answer(200, std::move(o));
}

void SharedState::abandon_upload(const std::string& media_id) { blobs_.abandon_upload(media_id); }

std::variant<BlobStore::Blob, HttpAnswer> SharedState::begin_download(const std::string& media_id,
                                                                     const std::string& token) {
    // The id is checked first, so a malformed id gives 404 without reaching redeem_download.
    if (!BlobStore::valid_media_id(media_id)) return http_error(404, "NOT_FOUND", "media not found");
    auto blob = blobs_.redeem_download(token, media_id, now_ms());
    if (!blob) return http_error(403, "BAD_TOKEN", "invalid, used or expired download token");
    return *blob;
}

HttpAnswer SharedState::sphere_leave(std::string_view body) {
    auto parsed = json::parse(body, {config_.max_json_depth, config_.max_json_body_bytes});
    if (auto* e = std::get_if<json::ParseError>(&parsed)) return http_error(400, "BAD_REQUEST", e->message);
    const json::Value& req = std::get<json::Value>(parsed);
    if (!req.string_member("sphere_id") || !req.string_member("token_hash"))
        return http_error(400, "BAD_REQUEST", "sphere_id and token_hash required");
    // Passes connection id 0 because this request has no socket; the body must carry sphere_id and
    // token_hash.
    deliver(spheres_.leave(0, req));
    json::Object o;
    o.set("ok", true);
    return answer(200, std::move(o));
}

bool SharedState::origin_allowed(std::string_view origin, std::string_view host) const {
    static constexpr std::string_view kClientOrigins[] = {
        "vismo://localhost", "http://localhost:5173", "http://127.0.0.1:5173"};
    if (std::find(std::begin(kClientOrigins), std::end(kClientOrigins), origin) != std::end(kClientOrigins))
        return true;
    if (std::find(config_.extra_origins.begin(), config_.extra_origins.end(), origin) != config_.extra_origins.end())
        return true;
    // The service's own pages, when it serves the web client itself.
    if (!host.empty() && (origin == "http://" + std::string(host) || origin == "https://" + std::string(host)))
        return true;
    return false;
}

}  // namespace vismo
