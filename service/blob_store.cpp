/*
 * Manages uploaded media across three places. SQLite holds one row per media id, with its
 * uploader, recipient, size, completion flag and expiry. The blob itself is a file in dir_. The
 * in-memory tokens_ map holds single-use upload and download tokens. An upload runs grant_upload,
 * then redeem_upload, then writing to partial_path, and ends with either complete_upload or
 * abandon_upload. A download runs grant_download, then redeem_download. purge_expired clears old
 * tokens, rows and files. All methods share five prepared statements, and each statement is reset
 * before and after every use.
 */
#include "blob_store.h"

#include "crypto.h"

#include <system_error>
#include <vector>

namespace vismo {

namespace {
// The table is created if it is missing. db is returned so this can run inside the constructor's
// initializer list.
Database& migrate(Database& db) {
    db.exec(
        "CREATE TABLE IF NOT EXISTS media ("
        " media_id TEXT PRIMARY KEY,"
        " uploader TEXT NOT NULL,"
        " recipient TEXT NOT NULL,"
        " size INTEGER NOT NULL DEFAULT 0,"
        " complete INTEGER NOT NULL DEFAULT 0,"
        " created_at INTEGER NOT NULL,"
        " expires_at INTEGER NOT NULL)");
    return db;
}
}  // namespace

// db_ is declared before the statements, so the table exists before any statement below is
// prepared against it.
BlobStore::BlobStore(Database& db, std::filesystem::path dir, std::int64_t media_ttl_ms,
                     std::int64_t token_ttl_ms, std::size_t max_tokens)
    : db_(migrate(db)),
      dir_(std::move(dir)),
      media_ttl_ms_(media_ttl_ms),
      token_ttl_ms_(token_ttl_ms),
      max_tokens_(max_tokens),
      insert_(db.handle(),
              "INSERT INTO media (media_id, uploader, recipient, created_at, expires_at)"
              " VALUES (?1, ?2, ?3, ?4, ?5)"),
      select_(db.handle(),
              "SELECT uploader, recipient, size, complete FROM media WHERE media_id = ?1 AND expires_at > ?2"),
      complete_(db.handle(), "UPDATE media SET size = ?2, complete = 1 WHERE media_id = ?1 AND complete = 0"),
      expired_(db.handle(), "SELECT media_id FROM media WHERE expires_at <= ?1"),
      delete_(db.handle(), "DELETE FROM media WHERE media_id = ?1") {
    std::filesystem::create_directories(dir_);
}

// Accepts exactly 32 characters of lowercase hex only; uppercase is rejected. A media id becomes a
// file name under dir_.
bool BlobStore::valid_media_id(std::string_view id) {
    if (id.size() != 32) return false;
    for (char c : id)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

std::filesystem::path BlobStore::blob_path(const std::string& media_id) const { return dir_ / media_id; }

// The ".part" suffix keeps an unfinished upload apart from a finished blob with the same id.
std::filesystem::path BlobStore::partial_path(const std::string& media_id) const {
    return dir_ / (media_id + ".part");
}

std::string BlobStore::issue(Action action, const std::string& media_id, std::int64_t now_ms) {
    std::string token = crypto::random_hex(32);
    tokens_.emplace(token, Token{action, media_id, now_ms + token_ttl_ms_});
    return token;
}

std::variant<BlobStore::UploadGrant, BlobStore::Refusal> BlobStore::grant_upload(
    const std::string& uploader, const std::string& recipient, std::int64_t now_ms) {
    // The token limit is checked before the row is inserted, so a busy refusal leaves no orphan
    // row.
    if (tokens_.size() >= max_tokens_) return Refusal::busy;
    std::string media_id = crypto::random_hex(16);
    insert_.reset();
    // size and complete keep their defaults of 0 until complete_upload sets them.
    insert_.bind(1, media_id).bind(2, uploader).bind(3, recipient).bind(4, now_ms).bind(5, now_ms + media_ttl_ms_);
    insert_.step();
    insert_.reset();
    return UploadGrant{issue(Action::upload, media_id, now_ms), media_id};
}

std::variant<std::string, BlobStore::Refusal> BlobStore::grant_download(const std::string& nickname,
                                                                        const std::string& media_id,
                                                                        std::int64_t now_ms) {
    if (!valid_media_id(media_id)) return Refusal::not_found;
    select_.reset();
    select_.bind(1, media_id).bind(2, now_ms);
    // No row comes back for an unknown id or for a row whose expires_at has passed.
    if (!select_.step()) {
        select_.reset();
        return Refusal::not_found;
    }
    std::string uploader = select_.column_text(0);
    std::string recipient = select_.column_text(1);
    bool complete = select_.column_int(3) != 0;
    select_.reset();
    // An upload that has not finished is reported the same way as one that does not exist.
    if (!complete) return Refusal::not_found;
    // If recipient is empty, only the uploader may download.
    if (nickname != uploader && (recipient.empty() || nickname != recipient)) return Refusal::forbidden;
    // The busy check comes after authorization, so a refused requester never learns the server is
    // busy.
    if (tokens_.size() >= max_tokens_) return Refusal::busy;
    return issue(Action::download, media_id, now_ms);
}

std::optional<std::string> BlobStore::redeem_upload(const std::string& token, std::int64_t now_ms) {
    auto it = tokens_.find(token);
    if (it == tokens_.end()) return std::nullopt;
    Token t = it->second;
    // The token is erased before its type and expiry are checked, so every presentation spends it,
    // even a failed one.
    tokens_.erase(it);
    if (t.action != Action::upload || t.expires_at <= now_ms) return std::nullopt;
    return t.media_id;
}

std::optional<BlobStore::Blob> BlobStore::redeem_download(const std::string& token,
                                                          const std::string& media_id, std::int64_t now_ms) {
    auto it = tokens_.find(token);
    if (it == tokens_.end()) return std::nullopt;
    // A token presented for another media id is spent as well: it was shown
    // to the wrong place and must not be tried again.
    Token t = it->second;
    tokens_.erase(it);
    if (t.action != Action::download || t.media_id != media_id || t.expires_at <= now_ms) return std::nullopt;
    // The row is read again because it may have expired after the token was granted. Column 2
    // supplies the size.
    select_.reset();
    select_.bind(1, media_id).bind(2, now_ms);
    bool found = select_.step();
    std::uint64_t size = found ? static_cast<std::uint64_t>(select_.column_int(2)) : 0;
    select_.reset();
    if (!found) return std::nullopt;
    std::error_code ec;
    // The error_code form turns a filesystem error into a plain "not found" instead of an
    // exception.
    if (!std::filesystem::exists(blob_path(media_id), ec)) return std::nullopt;
    return Blob{blob_path(media_id), size};
}

bool BlobStore::complete_upload(const std::string& media_id, std::uint64_t size) {
    std::error_code ec;
    // If the rename fails, the row is left untouched and the partial file stays where it is.
    std::filesystem::rename(partial_path(media_id), blob_path(media_id), ec);
    if (ec) return false;
    complete_.reset();
    // The UPDATE matches only a row that is not yet complete. A second completion, or a missing
    // row, changes nothing and returns false.
    complete_.bind(1, media_id).bind(2, static_cast<std::int64_t>(size));
    complete_.step();
    complete_.reset();
    return db_.changes() == 1;
}

void BlobStore::abandon_upload(const std::string& media_id) {
    std::error_code ec;
    // Removal errors are ignored, so abandoning an upload that never wrote a file still deletes
    // its row.
    std::filesystem::remove(partial_path(media_id), ec);
    delete_.reset();
    delete_.bind(1, media_id);
    delete_.step();
    delete_.reset();
}

int BlobStore::purge_expired(std::int64_t now_ms) {
    for (auto it = tokens_.begin(); it != tokens_.end();) {
        if (it->second.expires_at <= now_ms) it = tokens_.erase(it);
        else ++it;
    }
    // All ids are collected, and expired_ is reset, before any delete runs. This means delete_
    // never runs while the select is partway through its results.
    std::vector<std::string> ids;
    expired_.reset();
    expired_.bind(1, now_ms);
    while (expired_.step()) ids.push_back(expired_.column_text(0));
    expired_.reset();
    for (const auto& id : ids) {
        std::error_code ec;
        // Both the finished blob and any leftover partial file are removed. Errors are ignored, so
        // the row is deleted even when no file exists.
        std::filesystem::remove(blob_path(id), ec);
        std::filesystem::remove(partial_path(id), ec);
        delete_.reset();
        delete_.bind(1, id);
        delete_.step();
        delete_.reset();
    }
    // The count covers every expired row, including uploads that never completed.
    return static_cast<int>(ids.size());
}

}  // namespace vismo
