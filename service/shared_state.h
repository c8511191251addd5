// The relay's shared state: who is connected under which nickname, chat
// peers for presence notices, and the stores and registries behind the
// HTTP endpoints. Everything here runs on the one I/O thread, so it needs no
// lock; sessions hand work to it and it calls them back only through Peer.
#pragma once

#include <utility>  // before Asio under C++20

#include "blob_store.h"
#include "config.h"
#include "database.h"
#include "envelope_store.h"
#include "identity_registry.h"
#include "json.h"
#include "sphere_registry.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <variant>

namespace vismo {

std::int64_t now_ms();

// One WebSocket client as the relay sees it.
class Peer {
public:
    virtual ~Peer() = default;
    // Queues one text frame; `on_sent` runs once it has been written.
    virtual void send(std::shared_ptr<const std::string> text, std::function<void()> on_sent = {}) = 0;
    // Sends a last message, then closes with "policy violation".
    virtual void refuse(std::shared_ptr<const std::string> text) = 0;
    // Another socket took over this nickname.
    virtual void close_replaced() = 0;

    ConnectionId id = 0;
    std::string address;
    std::string path_nickname;  // as in "/ws/user/<nickname>", case kept
    std::string nickname;       // lower case, set by a successful "register"
    bool registered = false;
    bool replaced = false;

    // Token bucket of the rate limit.
    double rate_tokens = 0;
    std::int64_t rate_refilled_at = 0;
    std::int64_t rate_notice_at = 0;
};

struct HttpAnswer {
    unsigned status = 200;
    std::string body;  // JSON text
};

class SharedState {
public:
    SharedState(boost::asio::io_context& ioc, Config config);
    ~SharedState();

    const Config& config() const { return config_; }
    void start();
    void stop();

    // Connection accounting per remote address.
    bool admit(const std::string& address);
    void release(const std::string& address);
    ConnectionId next_connection_id() { return ++last_connection_id_; }

    void on_open(const std::shared_ptr<Peer>& peer);
    void on_message(const std::shared_ptr<Peer>& peer, std::string_view text);
    void on_close(Peer& peer);

    // HTTP endpoints.
    HttpAnswer register_identity(std::string_view body);
    HttpAnswer turn_credentials(std::string_view nickname);
    HttpAnswer media_token(std::string_view body);
    // Spends an upload token: the media id, or the refusal to send.
    std::variant<std::string, HttpAnswer> begin_upload(std::string_view token);
    std::string partial_path(const std::string& media_id) const;
    HttpAnswer finish_upload(const std::string& media_id, std::uint64_t size);
    void abandon_upload(const std::string& media_id);
    std::variant<BlobStore::Blob, HttpAnswer> begin_download(const std::string& media_id,
                                                            const std::string& token);
    HttpAnswer sphere_leave(std::string_view body);

    // Whether a browser page of this origin may call the API. `host` is the
    // request's Host header, which names the service's own origin.
    bool origin_allowed(std::string_view origin, std::string_view host) const;

    // Whether two lower-case nicknames hold an accepted chat.
    bool chat_peers(const std::string& a, const std::string& b) const;
    std::size_t online_count() const { return online_.size(); }

private:
    void handle_register(const std::shared_ptr<Peer>& peer, const json::Value& msg);
    void relay(Peer& from, json::Value& msg, const std::string& type);
    void handle_sphere(Peer& from, const json::Value& msg, const std::string& type);
    void deliver(const Outbox& out);
    void send_to(Peer& peer, const json::Value& v);
    bool rate_allows(Peer& peer);
    std::shared_ptr<Peer> online(const std::string& nickname) const;
    void pair(const std::string& a, const std::string& b);
    void unpair(const std::string& a, const std::string& b);
    void tick();

    boost::asio::io_context& ioc_;
    Config config_;
    Database db_;
    IdentityRegistry identities_;
    ProofVerifier proofs_;
    EnvelopeStore envelopes_;
    BlobStore blobs_;
    SphereRegistry spheres_;
    boost::asio::steady_timer timer_;
    std::int64_t ticks_ = 0;
    bool stopped_ = false;

    ConnectionId last_connection_id_ = 0;
    std::unordered_map<std::string, int> per_address_;
    std::unordered_map<ConnectionId, std::weak_ptr<Peer>> connections_;
    std::unordered_map<std::string, std::weak_ptr<Peer>> online_;  // lower nickname -> socket
    std::unordered_map<std::string, std::unordered_set<std::string>> chat_peers_;
};

}  // namespace vismo
