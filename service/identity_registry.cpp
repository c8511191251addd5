/*
 * Keeps nickname-to-key bindings in the database and checks signed proofs that a caller holds a
 * key. The registry creates its table before preparing its three statements. Each lookup, insert
 * or update resets its statement before binding and again after stepping, so the prepared
 * statement can be reused. The verifier rebuilds the signed text from the proof's fields, refuses
 * stale timestamps, and remembers spent nonces in a map and in an expiry-ordered queue that purge
 * trims from the front.
 */
#include "identity_registry.h"

#include "crypto.h"

namespace vismo {

bool valid_nickname(std::string_view n) {
    if (n.empty() || n.size() > 32) return false;
    // Each byte is compared as char, so every byte of a multi-byte UTF-8 character fails the
    // check.
    for (char c : n) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '_' || c == '-' || c == '.';
        if (!ok) return false;
    }
    return true;
}

// Only 'A' to 'Z' change, one byte at a time; other bytes are copied as they are, so "Bob.X"
// becomes "bob.x".
std::string lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

namespace {
// Called from the constructor's initializer list, where db_ is initialized before the statements,
// so the table exists by the time they are prepared.
Database& migrate(Database& db) {
    db.exec(
        "CREATE TABLE IF NOT EXISTS identities ("
        " nickname TEXT PRIMARY KEY,"
        " identity_pub_key TEXT NOT NULL,"
        " fingerprint TEXT NOT NULL,"
        " created_at INTEGER NOT NULL,"
        " updated_at INTEGER NOT NULL)");
    return db;
}
}  // namespace

IdentityRegistry::IdentityRegistry(Database& db)
    : db_(migrate(db)),
      select_(db.handle(), "SELECT identity_pub_key FROM identities WHERE nickname = ?1"),
      insert_(db.handle(),
              "INSERT INTO identities (nickname, identity_pub_key, fingerprint, created_at, updated_at)"
              " VALUES (?1, ?2, ?3, ?4, ?4)"),
      update_(db.handle(), "UPDATE identities SET fingerprint = ?2, updated_at = ?3 WHERE nickname = ?1") {}

// The reset before binding clears state left by an earlier use, and the reset after reading frees
// the statement for the next call; no row gives an empty result.
std::optional<std::string> IdentityRegistry::key_for(const std::string& nickname) {
    select_.reset();
    select_.bind(1, nickname);
    std::optional<std::string> key;
    if (select_.step()) key = select_.column_text(0);
    select_.reset();
    return key;
}

IdentityRegistry::Outcome IdentityRegistry::bind(const std::string& nickname,
                                                 const std::string& identity_pub_key,
                                                 const std::string& fingerprint, std::int64_t now_ms) {
    // Same key: only fingerprint and updated_at are refreshed and created_at stays. A different
    // key returns at once without writing.
    if (auto existing = key_for(nickname)) {
        if (*existing != identity_pub_key) return Outcome::mismatch;
        update_.reset();
        update_.bind(1, nickname).bind(2, fingerprint).bind(3, now_ms);
        update_.step();
        update_.reset();
        return Outcome::unchanged;
    }
    insert_.reset();
    // now_ms is bound once as ?4, which the SQL uses for both created_at and updated_at.
    insert_.bind(1, nickname).bind(2, identity_pub_key).bind(3, fingerprint).bind(4, now_ms);
    insert_.step();
    insert_.reset();
    return Outcome::created;
}

std::string ProofVerifier::signed_text(std::string_view purpose, std::string_view nickname,
                                       std::int64_t timestamp, std::string_view nonce) {
    // Gives e.g. {"purpose":"p","nickname":"bob","timestamp":12345,"nonce":"r"}; member order and
    // escaping must match the signer's text byte for byte, or no signature verifies.
    std::string out = "{\"purpose\":";
    json::append_string(out, purpose);
    out += ",\"nickname\":";
    json::append_string(out, nickname);
    out += ",\"timestamp\":";
    out += std::to_string(timestamp);
    out += ",\"nonce\":";
    json::append_string(out, nonce);
    out += '}';
    return out;
}

void ProofVerifier::purge(std::int64_t now_ms) {
    // Entries are appended with expiry now_ms + kNonceMemoryMs, so while now_ms does not go
    // backwards the front expires first and the loop can stop at the first live entry.
    while (!order_.empty() && order_.front().first <= now_ms) {
        seen_.erase(order_.front().second);
        order_.pop_front();
    }
}

std::optional<std::string> ProofVerifier::check(const json::Value* proof, std::string_view purpose,
                                                std::string_view nickname,
                                                const std::string& spki_base64, std::int64_t now_ms) {
    if (!proof || !proof->is_object()) return "missing proof";
    const std::string* p = proof->string_member("purpose");
    const std::string* n = proof->string_member("nickname");
    const json::Value* t = proof->member("timestamp");
    const std::string* r = proof->string_member("nonce");
    const std::string* s = proof->string_member("signature");
    if (!p || !n || !t || !t->is_integer() || !r || !s) return "malformed proof";
    if (*p != purpose) return "proof made for another purpose";
    if (*n != nickname) return "proof made for another nickname";
    std::int64_t ts = t->as_integer();
    // With now_ms = 1000000 and kMaxSkewMs = 300000, timestamps from 700000 to 1300000 inclusive
    // are accepted.
    if (ts < now_ms - kMaxSkewMs || ts > now_ms + kMaxSkewMs) return "proof is stale";
    auto nonce = crypto::base64_decode(*r);
    // The nonce must decode to exactly 16 bytes; seen_ is keyed by the base64 text, not the
    // decoded bytes.
    if (!nonce || nonce->size() != 16) return "malformed nonce";
    auto signature = crypto::base64_decode(*s);
    auto key = crypto::base64_decode(spki_base64);
    if (!signature || !key) return "malformed signature";

    // Purging first keeps expired nonces from blocking the lookup and the capacity check.
    purge(now_ms);
    if (seen_.count(*r)) return "proof already used";
    if (!crypto::verify_p256_raw(*key, signed_text(*p, *n, ts, *r), *signature))
        return "signature does not verify";
    // This comes after verification, so a failed proof never uses up room. A full table refuses
    // even valid proofs until purge frees entries.
    if (seen_.size() >= max_nonces_) return "too many registrations, try again later";
    seen_.emplace(*r, now_ms + kNonceMemoryMs);
    order_.emplace_back(now_ms + kNonceMemoryMs, *r);
    return std::nullopt;
}

}  // namespace vismo
