/*
 * Keeps offline envelopes in an SQLite table indexed by recipient and id, so id order is arrival
 * order. migrate runs while db_ is initialized, ahead of the Statement members, because they can
 * only be prepared once the table exists. Each method resets its statement before binding and
 * after stepping, so an earlier call's state never carries into the next. Expired rows are hidden
 * from count and pending by their expires_at test, and only purge_expired deletes them.
 */
#include "envelope_store.h"

#include <algorithm>

namespace vismo {

namespace {
Database& migrate(Database& db) {
    db.exec(
        "CREATE TABLE IF NOT EXISTS envelopes ("
        " id INTEGER PRIMARY KEY AUTOINCREMENT,"
        " recipient TEXT NOT NULL,"
        " body TEXT NOT NULL,"
        " expires_at INTEGER NOT NULL,"
        " created_at INTEGER NOT NULL);"
        "CREATE INDEX IF NOT EXISTS envelopes_by_recipient ON envelopes (recipient, id);");
    return db;
}
}  // namespace

EnvelopeStore::EnvelopeStore(Database& db, int max_per_recipient)
    : max_per_recipient_(max_per_recipient),
      db_(migrate(db)),
      insert_(db.handle(),
              "INSERT INTO envelopes (recipient, body, expires_at, created_at) VALUES (?1, ?2, ?3, ?4)"),
      select_(db.handle(),
              "SELECT id, body FROM envelopes WHERE recipient = ?1 AND expires_at > ?2 ORDER BY id"),
      delete_(db.handle(), "DELETE FROM envelopes WHERE id = ?1"),
      purge_(db.handle(), "DELETE FROM envelopes WHERE expires_at <= ?1"),
      count_(db.handle(), "SELECT COUNT(*) FROM envelopes WHERE recipient = ?1 AND expires_at > ?2") {}

std::int64_t EnvelopeStore::ttl_key_ms(std::string_view key) {
    // Scans for the first run of digits followed by 'h' or 'm'. A run followed by anything else is
    // skipped and scanning resumes after it, so "10min" gives 600000 and "x2y3h" gives 10800000.
    for (std::size_t i = 0; i < key.size(); ++i) {
        if (key[i] < '0' || key[i] > '9') continue;
        std::size_t j = i;
        std::int64_t n = 0;
        while (j < key.size() && key[j] >= '0' && key[j] <= '9') {
            // Each step is capped at 1000000, which keeps the final multiplication from
            // overflowing: "9999999h" counts as 1000000 hours before expiry_for applies its
            // six-hour cap.
            n = std::min<std::int64_t>(n * 10 + (key[j] - '0'), 1000000);
            ++j;
        }
        if (j < key.size() && key[j] == 'h') return n * 3600000;
        if (j < key.size() && key[j] == 'm') return n * 60000;
        i = j;
    }
    return 3600000;
}

std::int64_t EnvelopeStore::expiry_for(const json::Value& message, std::int64_t now_ms) {
    std::int64_t expires = now_ms + kMaxLifetimeMs;
    if (const std::string* key = message.string_member("ttl_key"))
        expires = std::min(expires, now_ms + ttl_key_ms(*key));
    if (const json::Value* env = message.member("envelope")) {
        if (const json::Value* aad = env->member("aad")) {
            // expiresAt is compared directly with now_ms-based values, and a non-number is
            // ignored. With now_ms 1000 and ttl_key "10min", the result is 601000.
            if (const json::Value* e = aad->member("expiresAt"); e && e->is_number())
                expires = std::min(expires, static_cast<std::int64_t>(e->as_double()));
        }
    }
    return expires;
}

std::int64_t EnvelopeStore::count(const std::string& recipient, std::int64_t now_ms) {
    count_.reset();
    count_.bind(1, recipient).bind(2, now_ms);
    count_.step();
    std::int64_t n = count_.column_int(0);
    count_.reset();
    return n;
}

bool EnvelopeStore::add(const std::string& recipient, const std::string& text, std::int64_t expires_at,
                        std::int64_t now_ms) {
    // Only unexpired rows count toward the limit, so rows that have expired but are not yet purged
    // do not block new envelopes.
    if (count(recipient, now_ms) >= max_per_recipient_) return false;
    insert_.reset();
    insert_.bind(1, recipient).bind(2, text).bind(3, expires_at).bind(4, now_ms);
    insert_.step();
    insert_.reset();
    return true;
}

std::vector<EnvelopeStore::Pending> EnvelopeStore::pending(const std::string& recipient,
                                                           std::int64_t now_ms) {
    std::vector<Pending> out;
    select_.reset();
    select_.bind(1, recipient).bind(2, now_ms);
    while (select_.step()) out.push_back({select_.column_int(0), select_.column_text(1)});
    select_.reset();
    return out;
}

void EnvelopeStore::remove(std::int64_t id) {
    delete_.reset();
    delete_.bind(1, id);
    delete_.step();
    delete_.reset();
}

std::int64_t EnvelopeStore::purge_expired(std::int64_t now_ms) {
    purge_.reset();
    purge_.bind(1, now_ms);
    purge_.step();
    purge_.reset();
    // changes() reports the rows deleted by the purge statement that just ran.
    return db_.changes();
}

}  // namespace vismo
