/*
 * Tests the generated asset store and the tools that build it. The compiled-in fixture store must
 * hold exactly the expected keys. Each key must find its own entry, whose Brotli data decodes to
 * the same bytes as the file on disk, and near-miss keys must find nothing. The perfect-hash tests
 * build stores from synthetic keys through OwnedAssetStore::build and check that each key lands on
 * its own entry and that altered keys miss. The Brotli tests round-trip compressBrotli and
 * decompressBrotli across sizes and check that streams which do not decode are refused.
 */
#include "asset_index.h"
#include "asset_test_support.h"
#include "core/asset_server.h"
#include "core/asset_store.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>

namespace vismo::assets {
// The store generated from the fixture folder, which every GeneratedStore test queries.
const AssetStore& fixture();
}

namespace vismo {
namespace {

using assetgen::OwnedAssetStore;

// The exact key set the fixture store must hold. Each key is one slash followed by the file's path
// as it stands, with spaces, percent signs and accented letters left unescaped.
const std::set<std::string> kFixtureKeys = {
    "/50%.txt",           "/about.html",      "/caffè latte.txt",         "/chat.css",
    "/data.bin",          "/docs/index.html", "/img/gif-lookalike.svg",   "/img/logo.svg",
    "/img/logovismo.png", "/img/sfera.gif",   "/img/really-a-gif.txt",    "/index.html",
    "/js/core.js",        "/js/main.js",      "/lang/it.json",            "/module.mjs",
    "/notes.md",          "/readme",
};

TEST(GeneratedStore, HoldsEveryFixtureFileExceptHiddenAndExcludedOnes) {
    std::set<std::string> keys;
    for (const AssetEntry& e : assets::fixture().entries())
        keys.emplace(e.key);
    // Comparing sets means an extra key and a missing key both fail, and the order entries()
    // returns them in does not matter.
    EXPECT_EQ(keys, kFixtureKeys);
}

TEST(GeneratedStore, EveryKeyFindsItsOwnEntryAndDecodesToTheFile) {
    for (const std::string& key : kFixtureKeys) {
        SCOPED_TRACE(key);
        const AssetEntry* e = assets::fixture().find(key);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->key, key);
        const auto bytes = decompressBrotli(e->data);
        ASSERT_TRUE(bytes.has_value());
        // substr(1) drops the leading slash to get a path relative to the fixture folder, so
        // "/js/main.js" is compared with the file js/main.js.
        EXPECT_EQ(*bytes, testing::fixtureBytes(key.substr(1)));
    }
}

TEST(GeneratedStore, NearMissKeysAreNotFound) {
    // Each miss differs from a stored key by case, by extra or missing characters, by an escaped
    // or unaccented spelling, or is a path absent from kFixtureKeys. find must therefore compare
    // whole keys byte for byte.
    const char* misses[] = {
        "",                "/",                "index.html",     "/index.htm",      "/index.html/",
        "/index.htmll",    "/Index.html",      "/INDEX.HTML",    "/js/main.js ",    "/js/main.js\n",
        "//js/main.js",    "/js/main",         "/js",            "/img/sfera.GIF",  "/caffe latte.txt",
        "/caffè%20latte.txt", "/.hidden",      "/skipped/secret.txt", "/50%25.txt",
    };
    for (const char* key : misses) {
        SCOPED_TRACE(key);
        EXPECT_EQ(assets::fixture().find(key), nullptr);
    }
    // The explicit length of 12 keeps the trailing zero byte in the view, so a lookup that stopped
    // at the NUL would wrongly match "/index.html".
    EXPECT_EQ(assets::fixture().find(std::string_view("/index.html\0", 12)), nullptr);
}

std::vector<std::string> syntheticKeys(std::size_t count) {
    // Long shared prefixes and suffixes, as real asset paths have.
    std::vector<std::string> keys;
    for (std::size_t i = 0; i < count; ++i)
        keys.push_back("/js/module-" + std::to_string(i) + (i % 3 ? ".js" : ".css"));
    return keys;
}

TEST(PerfectHash, PlacesEveryKeyInItsOwnSlotForStoresOfAnySize) {
    // The counts include zero and one, where the table has no slot or a single slot, up to 5000
    // keys with long shared prefixes.
    for (std::size_t count : {0u, 1u, 2u, 3u, 7u, 64u, 1000u, 5000u}) {
        SCOPED_TRACE(count);
        const auto keys = syntheticKeys(count);
        std::vector<OwnedAssetStore::Input> inputs;
        for (const auto& k : keys)
            inputs.push_back({k, k});  // the "data" is the key itself
        auto owned = OwnedAssetStore::build(inputs);
        ASSERT_NE(owned, nullptr);
        ASSERT_EQ(owned->store().size(), count);
        for (const auto& k : keys) {
            const AssetEntry* e = owned->store().find(k);
            ASSERT_NE(e, nullptr) << k;
            // Each entry's data is its own key, so this proves find returned the entry for this
            // key and not merely some entry.
            EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(e->data.data()), e->data.size()), k);
        }
        // One character changed or added: never a false hit.
        for (const auto& k : keys) {
            std::string changed = k;
            // XOR with 1 flips the lowest bit of the middle character: the length stays the same
            // and exactly one byte differs.
            changed[changed.size() / 2] ^= 1;
            EXPECT_EQ(owned->store().find(changed), nullptr) << changed;
            EXPECT_EQ(owned->store().find(k + "x"), nullptr);
            // Together with k + "x", this checks that keys one byte longer or shorter than a
            // stored key miss.
            EXPECT_EQ(owned->store().find(std::string_view(k).substr(0, k.size() - 1)), nullptr);
        }
    }
}

TEST(PerfectHash, RefusesDuplicateKeys) {
    // A repeated key makes buildPerfectHash return an empty optional instead of a table.
    EXPECT_FALSE(assetgen::buildPerfectHash({"/a.js", "/b.js", "/a.js"}).has_value());
}

TEST(Brotli, RoundTripsAcrossBufferBoundaries) {
    // The fixed seed makes the noise identical on every run, so a failure can be reproduced.
    std::mt19937 random(7);
    // At 3 * 4096 + 17 bytes, the input crosses several 4096-byte boundaries and ends partway into
    // a buffer.
    std::string noise(3 * 4096 + 17, '\0');
    for (char& c : noise)
        c = static_cast<char>(random());
    const std::string cases[] = {
        "",
        "a",
        std::string(4096, 'x'),
        std::string(4097, 'y'),
        noise,  // incompressible: the stream is larger than its input
        std::string(2 * 1024 * 1024, 'z'),  // output hundreds of times the input
    };
    for (const auto& original : cases) {
        SCOPED_TRACE(original.size());
        // Every case is compressed at quality 5 and must come back byte for byte.
        const std::string compressed = assetgen::compressBrotli(original, 5);
        const auto decoded = decompressBrotli(
            {reinterpret_cast<const std::uint8_t*>(compressed.data()), compressed.size()});
        ASSERT_TRUE(decoded.has_value());
        EXPECT_EQ(decoded->toStdString(), original);
    }
}

TEST(Brotli, RefusesStreamsThatDoNotDecode) {
    // A compressed stream at quality 9 from which the truncated and trailing-byte cases are cut.
    const std::string good = assetgen::compressBrotli(std::string(20000, 'q') + "tail", 9);
    const std::string cases[] = {
        "",                                  // no stream at all
        "definitely not brotli at all",     // garbage
        good.substr(0, good.size() / 2),     // cut short
        good + "!",                          // bytes after the end of the stream
    };
    for (const auto& bytes : cases) {
        SCOPED_TRACE(bytes.size());
        // Only the falsehood of the result is checked, so every kind of failure must come back as
        // an empty result.
        EXPECT_FALSE(decompressBrotli({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}));
    }
}

}  // namespace
}  // namespace vismo
