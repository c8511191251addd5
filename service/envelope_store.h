// Offline envelopes held for users who are away. Each row is the exact text
// that will be delivered; rows leave when delivered or expired.
#pragma once

#include "database.h"
#include "json.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vismo {

class EnvelopeStore {
public:
    static constexpr std::int64_t kMaxLifetimeMs = 21600000;  // six hours

    struct Pending {
        std::int64_t id;
        std::string text;
    };

    EnvelopeStore(Database& db, int max_per_recipient);

    // When the envelope must be dropped: the earliest of its own
    // `aad.expiresAt`, six hours from now and the lifetime named by `ttl_key`.
    static std::int64_t expiry_for(const json::Value& message, std::int64_t now_ms);
    // The lifetime of a key such as "10min", "1h" or "6h": the first digits
    // followed by "h" or "m"; one hour otherwise.
    static std::int64_t ttl_key_ms(std::string_view key);

    // False when the recipient already has the maximum number waiting.
    bool add(const std::string& recipient, const std::string& text, std::int64_t expires_at,
             std::int64_t now_ms);
    // Unexpired envelopes for the recipient, oldest first.
    std::vector<Pending> pending(const std::string& recipient, std::int64_t now_ms);
    void remove(std::int64_t id);
    std::int64_t purge_expired(std::int64_t now_ms);
    std::int64_t count(const std::string& recipient, std::int64_t now_ms);

private:
    int max_per_recipient_;
    Database& db_;
    Statement insert_;
    Statement select_;
    Statement delete_;
    Statement purge_;
    Statement count_;
};

}  // namespace vismo
