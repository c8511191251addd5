// Encrypted media: blobs as files under <data>/media, their owners and
// expiry in SQLite, and one-use tokens (kept in memory) that allow exactly
// one upload or one download.
#pragma once

#include "database.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>

namespace vismo {

class BlobStore {
public:
    enum class Action { upload, download };
    enum class Refusal { not_found, forbidden, busy };

    struct UploadGrant {
        std::string token;
        std::string media_id;
    };
    struct Blob {
        std::filesystem::path path;
        std::uint64_t size;
    };

    BlobStore(Database& db, std::filesystem::path dir, std::int64_t media_ttl_ms,
              std::int64_t token_ttl_ms, std::size_t max_tokens = 100000);

    static bool valid_media_id(std::string_view id);

    // A new media id and its upload token. `recipient` may be empty.
    std::variant<UploadGrant, Refusal> grant_upload(const std::string& uploader,
                                                    const std::string& recipient, std::int64_t now_ms);
    // Only the named recipient or the uploader may download.
    std::variant<std::string, Refusal> grant_download(const std::string& nickname,
                                                      const std::string& media_id, std::int64_t now_ms);

    // Spends an upload token: the media id it was made for.
    std::optional<std::string> redeem_upload(const std::string& token, std::int64_t now_ms);
    // Spends a download token made for this media id.
    std::optional<Blob> redeem_download(const std::string& token, const std::string& media_id,
                                        std::int64_t now_ms);

    // Where an upload streams to before it is complete.
    std::filesystem::path partial_path(const std::string& media_id) const;
    // Moves the finished upload into place.
    bool complete_upload(const std::string& media_id, std::uint64_t size);
    void abandon_upload(const std::string& media_id);

    // Drops expired tokens, blobs and abandoned uploads. Returns blobs removed.
    int purge_expired(std::int64_t now_ms);
    std::size_t live_tokens() const { return tokens_.size(); }

private:
    struct Token {
        Action action;
        std::string media_id;
        std::int64_t expires_at;
    };
    std::string issue(Action action, const std::string& media_id, std::int64_t now_ms);
    std::filesystem::path blob_path(const std::string& media_id) const;

    Database& db_;
    std::filesystem::path dir_;
    std::int64_t media_ttl_ms_;
    std::int64_t token_ttl_ms_;
    std::size_t max_tokens_;
    std::unordered_map<std::string, Token> tokens_;
    Statement insert_;
    Statement select_;
    Statement complete_;
    Statement expired_;
    Statement delete_;
};

}  // namespace vismo
