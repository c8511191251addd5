/*
 * Tests the stores backed by Database: IdentityRegistry, nickname validation, EnvelopeStore and
 * BlobStore. Each test works in its own TempDir. Closing and reopening the same database file
 * shows which state survives a restart. The BlobStore tests follow the intended order of calls:
 * grant_upload, redeem_upload, write to partial_path, complete_upload, then grant_download and
 * redeem_download.
 */
#include "blob_store.h"
#include "envelope_store.h"
#include "identity_registry.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace vismo;
namespace fs = std::filesystem;

namespace {

// Gives each instance a distinct empty directory, built from the process id and a counter, and
// deletes it on destruction.
class TempDir {
public:
    TempDir() {
        path_ = fs::temp_directory_path() / ("vismo-store-" + std::to_string(::getpid()) + "-" +
                                             std::to_string(counter_++));
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    ~TempDir() { fs::remove_all(path_); }
    fs::path operator/(const std::string& name) const { return path_ / name; }

private:
    // Shared by all instances, so two TempDirs in one process never collide.
    static inline int counter_ = 0;
    fs::path path_;
};

// Throws if the text does not parse.
json::Value parse_ok(const char* text) { return std::get<json::Value>(json::parse(text)); }

}  // namespace

// The first bind of a name creates it. The same key again is "unchanged" even with another
// fingerprint, and a different key is a "mismatch". The inner scope closes the database so the
// checks below run on a reopened file.
TEST(IdentityRegistry, BindsOnceAndRefusesAnotherKeyAcrossRestart) {
    TempDir dir;
    {
        Database db((dir / "db").string());
        IdentityRegistry reg(db);
        EXPECT_EQ(reg.bind("alice", "KEY-A", "FP", 1), IdentityRegistry::Outcome::created);
        EXPECT_EQ(reg.bind("alice", "KEY-A", "FP2", 2), IdentityRegistry::Outcome::unchanged);
        EXPECT_EQ(reg.bind("alice", "KEY-B", "FP", 3), IdentityRegistry::Outcome::mismatch);
    }
    Database db((dir / "db").string());
    IdentityRegistry reg(db);
    EXPECT_EQ(reg.key_for("alice"), "KEY-A");
    EXPECT_EQ(reg.key_for("bob"), std::nullopt);
    EXPECT_EQ(reg.bind("alice", "KEY-B", "FP", 4), IdentityRegistry::Outcome::mismatch);
}

// The 32-character name passes and the 33-character one fails. Spaces, slashes, percent signs,
// non-ASCII bytes and newlines are refused.
TEST(Nicknames, AllowOnlyTheSafeAsciiSet) {
    for (const char* ok : {"alice", "Bob_2", "a.b-c", "x", "abcdefghijklmnopqrstuvwxyz012345"})
        EXPECT_TRUE(valid_nickname(ok)) << ok;
    for (const char* bad : {"", "a b", "a/b", "..%2f", "caf\xc3\xa9", "abcdefghijklmnopqrstuvwxyz0123456", "a\nb"})
        EXPECT_FALSE(valid_nickname(bad)) << bad;
}

TEST(EnvelopeStore, LifetimeIsTheEarliestOfEnvelopeKeyAndSixHours) {
    const std::int64_t now = 1000000;
    // The expected value is the earliest of the envelope's expiresAt, the ttl_key duration and a
    // cap of 21600000 ms. "24h" is cut to that cap, a missing ttl_key also gives the cap, an
    // unknown key gives 3600000 ms, and an expiresAt already in the past is returned as is.
    const std::pair<std::string, std::int64_t> cases[] = {
        {R"({"ttl_key":"10min","envelope":{"aad":{"expiresAt":99999999999}}})", now + 600000},
        {R"({"ttl_key":"6h","envelope":{"aad":{"expiresAt":1500000}}})", 1500000},
        {R"({"ttl_key":"24h","envelope":{"aad":{"expiresAt":99999999999}}})", now + 21600000},
        {R"({"envelope":{"aad":{}}})", now + 21600000},
        {R"({"ttl_key":"soon","envelope":{"aad":{"expiresAt":99999999999}}})", now + 3600000},
        {R"({"ttl_key":"1h","envelope":{"aad":{"expiresAt":5}}})", 5},
    };
    for (const auto& [msg, want] : cases)
        EXPECT_EQ(EnvelopeStore::expiry_for(parse_ok(msg.c_str()), now), want) << msg;
}

TEST(EnvelopeStore, KeepsOrderSurvivesRestartAndDropsExpired) {
    TempDir dir;
    const std::int64_t now = 1000;
    {
        Database db((dir / "db").string());
        // The second argument caps each recipient's mailbox at 3, so the fourth add for bob fails
        // while carol's mailbox is separate.
        EnvelopeStore store(db, 3);
        EXPECT_TRUE(store.add("bob", "first", now + 100, now));
        EXPECT_TRUE(store.add("bob", "short", now + 10, now));
        EXPECT_TRUE(store.add("bob", "third", now + 100, now));
        EXPECT_FALSE(store.add("bob", "over the limit", now + 100, now));
        EXPECT_TRUE(store.add("carol", "other", now + 100, now));
    }
    Database db((dir / "db").string());
    EnvelopeStore store(db, 3);
    auto later = now + 50;  // "short" has expired by now
    auto pending = store.pending("bob", later);
    ASSERT_EQ(pending.size(), 2u);
    EXPECT_EQ(pending[0].text, "first");
    EXPECT_EQ(pending[1].text, "third");
    // An expired envelope frees its place in the mailbox.
    EXPECT_TRUE(store.add("bob", "fourth", later + 100, later));

    // Removal is by the id that pending reported.
    store.remove(pending[0].id);
    EXPECT_EQ(store.pending("bob", later).front().text, "third");
    // pending only skipped "short"; it was still stored until this purge deleted it.
    EXPECT_EQ(store.purge_expired(later), 1);
    EXPECT_EQ(store.pending("carol", later).size(), 1u);
}

TEST(BlobStore, TokensAreOneUseBoundToActionMediaAndPeople) {
    TempDir dir;
    Database db((dir / "db").string());
    // Media lives 100000 ms; tokens live 1000 ms.
    BlobStore store(db, dir / "media", /*media ttl*/ 100000, /*token ttl*/ 1000);
    const std::int64_t now = 5000;

    auto grant = std::get<BlobStore::UploadGrant>(store.grant_upload("alice", "bob", now));
    EXPECT_TRUE(BlobStore::valid_media_id(grant.media_id));
    // Not downloadable before the upload completes.
    EXPECT_EQ(std::get<BlobStore::Refusal>(store.grant_download("bob", grant.media_id, now)),
              BlobStore::Refusal::not_found);

    // An upload token yields its media id exactly once.
    EXPECT_EQ(store.redeem_upload(grant.token, now), grant.media_id);
    EXPECT_EQ(store.redeem_upload(grant.token, now), std::nullopt) << "upload token reused";
    { std::ofstream(store.partial_path(grant.media_id)) << "ciphertext"; }
    ASSERT_TRUE(store.complete_upload(grant.media_id, 10));

    // An outsider is forbidden, while an id of the wrong form is simply not found.
    EXPECT_EQ(std::get<BlobStore::Refusal>(store.grant_download("mallory", grant.media_id, now)),
              BlobStore::Refusal::forbidden);
    EXPECT_EQ(std::get<BlobStore::Refusal>(store.grant_download("bob", "0123", now)), BlobStore::Refusal::not_found);
    // Both the uploader and the named recipient may download; a download token cannot be spent as
    // an upload token.
    for (const char* who : {"bob", "alice"}) {
        auto token = std::get<std::string>(store.grant_download(who, grant.media_id, now));
        EXPECT_EQ(store.redeem_upload(token, now), std::nullopt) << "a download token does not upload";
    }
    auto token = std::get<std::string>(store.grant_download("bob", grant.media_id, now));
    auto blob = store.redeem_download(token, grant.media_id, now);
    ASSERT_TRUE(blob);
    EXPECT_EQ(blob->size, 10u);
    EXPECT_FALSE(store.redeem_download(token, grant.media_id, now)) << "download token reused";

    auto late = std::get<std::string>(store.grant_download("bob", grant.media_id, now));
    // Redeeming exactly 1000 ms after issue, at the token lifetime, is already refused.
    EXPECT_FALSE(store.redeem_download(late, grant.media_id, now + 1000)) << "expired token";

    // Once the media expires, the blob goes from disk too.
    EXPECT_EQ(store.purge_expired(now + 100000), 1);
    EXPECT_FALSE(fs::exists(dir / "media" / grant.media_id));
    EXPECT_EQ(store.live_tokens(), 0u);
}

TEST(BlobStore, MediaWithoutRecipientIsOnlyTheUploaders) {
    TempDir dir;
    Database db((dir / "db").string());
    BlobStore store(db, dir / "media", 100000, 1000);
    // With an empty recipient, only the uploader may download; an empty downloader name is
    // forbidden.
    auto grant = std::get<BlobStore::UploadGrant>(store.grant_upload("alice", "", 0));
    ASSERT_TRUE(store.redeem_upload(grant.token, 0));
    { std::ofstream(store.partial_path(grant.media_id)) << "x"; }
    ASSERT_TRUE(store.complete_upload(grant.media_id, 1));
    EXPECT_EQ(std::get<BlobStore::Refusal>(store.grant_download("", grant.media_id, 0)), BlobStore::Refusal::forbidden);
    EXPECT_TRUE(std::holds_alternative<std::string>(store.grant_download("alice", grant.media_id, 0)));
}
