// Nickname -> identity key bindings, and the check of key-possession proofs.
#pragma once

#include "database.h"
#include "json.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

namespace vismo {

// Nicknames are ASCII letters, digits, "_", "-" and "."; 1 to 32 characters.
// Lower-casing is then the same on both sides of the wire.
bool valid_nickname(std::string_view nickname);
std::string lower(std::string_view s);

class IdentityRegistry {
public:
    enum class Outcome { created, unchanged, mismatch };

    explicit IdentityRegistry(Database& db);

    // Binds `nickname` (lower case) to the key, or confirms an existing
    // binding to the same key; another key is a mismatch and changes nothing.
    Outcome bind(const std::string& nickname, const std::string& identity_pub_key,
                 const std::string& fingerprint, std::int64_t now_ms);
    std::optional<std::string> key_for(const std::string& nickname);

private:
    Database& db_;
    Statement select_;
    Statement insert_;
    Statement update_;
};

// Checks proof = {purpose, nickname, timestamp, nonce, signature} made with
// the identity key over {"purpose":P,"nickname":N,"timestamp":T,"nonce":R}.
// Nonces are remembered for ten minutes, so a proof works once.
class ProofVerifier {
public:
    static constexpr std::int64_t kMaxSkewMs = 300000;
    static constexpr std::int64_t kNonceMemoryMs = 600000;

    explicit ProofVerifier(std::size_t max_nonces = 200000) : max_nonces_(max_nonces) {}

    // Returns an error text, or nothing when the proof holds. The nonce is
    // spent only by a proof that verified.
    std::optional<std::string> check(const json::Value* proof, std::string_view purpose,
                                     std::string_view nickname, const std::string& spki_base64,
                                     std::int64_t now_ms);
    void purge(std::int64_t now_ms);
    std::size_t remembered() const { return seen_.size(); }

    // The exact text that is signed.
    static std::string signed_text(std::string_view purpose, std::string_view nickname,
                                   std::int64_t timestamp, std::string_view nonce);

private:
    std::size_t max_nonces_;
    std::unordered_map<std::string, std::int64_t> seen_;  // nonce -> forget after
    std::deque<std::pair<std::int64_t, std::string>> order_;
};

}  // namespace vismo
