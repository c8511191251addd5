/*
 * Tests the asset server: serveAsset's path lookup, fallbacks and decompression,
 * percentDecodeLossy, and both halves of MIME typing, content sniffing and the extension table.
 * The table-driven case runs against the fixture store; the other serving tests build small stores
 * in memory with OwnedAssetStore, each entry Brotli-compressed, so that a store can lack a start
 * page or carry broken streams.
 */
#include "asset_index.h"
#include "asset_test_support.h"
#include "core/asset_server.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace vismo::assets {
// The store that kServeCases are served from; testing::fixtureBytes gives the expected bytes of
// each of its files.
const AssetStore& fixture();
}

namespace vismo {
namespace {

using assetgen::OwnedAssetStore;

// mime follows the requested name, not the file served, so a fallback to index.html can come back
// typed text/plain or application/octet-stream.
struct ServeCase {
    const char* target;  // the request URL's path (and maybe query and fragment)
    const char* file;    // fixture file whose bytes come back
    const char* mime;
};

// Request paths against the fixture store, with what the web view gets back.
const ServeCase kServeCases[] = {
    // The start page, however it is asked for.
    {"/", "index.html", "text/html"},
    {"", "index.html", "text/html"},
    {"/index.html", "index.html", "text/html"},
    {"index.html", "index.html", "text/html"},
    {"/?lang=en#top", "index.html", "text/html"},
    // Query and fragment take no part in the lookup.
    {"js/main.js?v=1767354659", "js/main.js", "text/javascript"},
    {"/js/main.js", "js/main.js", "text/javascript"},
    {"/js/main.js#section", "js/main.js", "text/javascript"},
    {"/js/core.js?v=19", "js/core.js", "text/javascript"},
    {"/js/main.js/", "js/main.js", "text/javascript"},
    // The extension table.
    {"/chat.css", "chat.css", "text/css"},
    {"/module.mjs", "module.mjs", "text/javascript"},
    {"/lang/it.json", "lang/it.json", "application/json"},
    {"/data.bin", "data.bin", "application/octet-stream"},
    {"/readme", "readme", "application/octet-stream"},
    {"/notes.md", "notes.md", "text/html"},
    // Content first, except for drawings.
    {"/img/sfera.gif", "img/sfera.gif", "image/gif"},
    {"/img/logovismo.png", "img/logovismo.png", "image/png"},
    {"/img/really-a-gif.txt", "img/really-a-gif.txt", "image/gif"},
    {"/img/logo.svg", "img/logo.svg", "image/svg+xml"},
    {"/img/gif-lookalike.svg", "img/gif-lookalike.svg", "image/svg+xml"},
    // The ".html" and "/index.html" fallbacks; the type follows the request.
    {"/about", "about.html", "application/octet-stream"},
    {"/about/", "about.html", "application/octet-stream"},
    {"/docs", "docs/index.html", "application/octet-stream"},
    {"/docs/", "docs/index.html", "application/octet-stream"},
    // Nothing behind the path: the start page, typed by the requested name.
    {"/img/icon-512.png", "index.html", "text/html"},
    {"/missing/page.html", "index.html", "text/html"},
    {"/no/such/thing", "index.html", "application/octet-stream"},
    {"/skipped/secret.txt", "index.html", "text/plain"},
    {"/.hidden", "index.html", "application/octet-stream"},
    // Percent-decoding, including malformed escapes and bad UTF-8.
    {"/caff%C3%A8%20latte.txt", "caffè latte.txt", "text/plain"},
    {"/caff%c3%a8%20latte.txt", "caffè latte.txt", "text/plain"},
    {"/js%2Fmain.js", "js/main.js", "text/javascript"},
    {"/50%25.txt", "50%.txt", "text/plain"},
    {"/50%.txt", "50%.txt", "text/plain"},
    {"/caff%E8%20latte.txt", "index.html", "text/plain"},
    {"/%FF%FE", "index.html", "application/octet-stream"},
    {"/%2e%2e/%2e%2e/etc/passwd", "index.html", "application/octet-stream"},
};

// The expected types show the order of choice: a sniffed signature wins except over .svg, then the
// extension table decides; /img/icon-512.png, which falls back to index.html, comes back
// text/html, since the HTML content sniffs to nothing and png is not in the table.
TEST(ServeAsset, AnswersEachRequestPath) {
    for (const ServeCase& c : kServeCases) {
        SCOPED_TRACE(c.target);
        const auto served = serveAsset(assets::fixture(), c.target);
        ASSERT_TRUE(served.has_value());
        EXPECT_EQ(served->data, testing::fixtureBytes(c.file));
        EXPECT_EQ(served->mimeType.toStdString(), c.mime);
    }
}

// Store entries hold Brotli streams; serveAsset returns the decompressed text, as the tests below
// compare.
std::string brotli(std::string_view text) { return assetgen::compressBrotli(text, 5); }

TEST(ServeAsset, CorruptStreamCountsAsMissingWithoutFallingBack) {
    const std::string good = brotli("console.log('ok');");
    auto owned = OwnedAssetStore::build({
        {"/index.html", brotli("<p>start</p>")},
        {"/ok.js", good},
        {"/garbage.js", "this is not a Brotli stream"},
        {"/cut.js", good.substr(0, good.size() - 2)},
        {"/trailing.js", good + "x"},
    });
    ASSERT_NE(owned, nullptr);
    // A stream that is not Brotli, one cut two bytes short, and one with a byte after its end each
    // come back as nothing, not as the start page that unknown paths get.
    for (const char* target : {"/garbage.js", "/cut.js", "/trailing.js"}) {
        SCOPED_TRACE(target);
        EXPECT_FALSE(serveAsset(owned->store(), target).has_value());
    }
    // Other requests are not affected.
    EXPECT_EQ(serveAsset(owned->store(), "/ok.js")->data, "console.log('ok');");
    // /elsewhere has no entry, so it still falls back to the start page.
    EXPECT_EQ(serveAsset(owned->store(), "/elsewhere")->data, "<p>start</p>");
}

// With no /index.html in the store there is nothing to fall back to: the root, the empty path and
// unknown names are all not found.
TEST(ServeAsset, WithoutAStartPageUnknownPathsAreNotFound) {
    auto owned = OwnedAssetStore::build({{"/app.js", brotli("1;")}, {"/page.html", brotli("<p>")}});
    ASSERT_NE(owned, nullptr);
    for (const char* target : {"/", "", "/index.html", "/nothing", "/app.js.map"}) {
        SCOPED_TRACE(target);
        EXPECT_FALSE(serveAsset(owned->store(), target).has_value());
    }
    EXPECT_EQ(serveAsset(owned->store(), "/app.js")->data, "1;");
    // /page finds /page.html through the .html fallback.
    EXPECT_EQ(serveAsset(owned->store(), "/page")->data, "<p>");
}

TEST(ServeAsset, DecodesLargeAssetsCompletely) {
    // Several megabytes through 4096-byte buffers, as the largest image is.
    std::mt19937 random(11);
    // 5 MiB and 123 bytes: every 251st byte is random, the rest cycle through a to g.
    std::string big(5 * 1024 * 1024 + 123, '\0');
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i % 251 == 0 ? random() : 'a' + i % 7);
    // The GIF89a signature at the start makes the sniffed type image/gif.
    std::memcpy(big.data(), "GIF89a", 6);
    auto owned = OwnedAssetStore::build({{"/img/big.gif", brotli(big)}});
    ASSERT_NE(owned, nullptr);
    const auto served = serveAsset(owned->store(), "/img/big.gif");
    ASSERT_TRUE(served.has_value());
    // Comparing the size first gives a short message on a truncated decode before the full
    // comparison.
    EXPECT_EQ(served->data.size(), static_cast<qsizetype>(big.size()));
    EXPECT_TRUE(served->data.toStdString() == big);
    EXPECT_EQ(served->mimeType, "image/gif");
}

// Escapes that are cut short or not hex stay as written; decoded bytes that are not valid UTF-8
// become U+FFFD, one for each maximal invalid subpart, as %E2%82x shows.
TEST(PercentDecode, DecodesEscapesAndReplacesInvalidUtf8) {
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {"/plain/path.js", "/plain/path.js"},
        {"%41%62", "Ab"},
        {"%2e%2E", ".."},
        {"%", "%"},
        {"%4", "%4"},
        {"%zz%4g", "%zz%4g"},
        {"100%", "100%"},
        {"%C3%A8", "è"},
        {"è", "è"},                                     // raw UTF-8 passes through
        {"%F0%9F%98%80", "\xF0\x9F\x98\x80"},           // four bytes
        {"%E8", "\uFFFD"},                              // Latin-1, not UTF-8
        {"a%C3", "a\uFFFD"},                            // cut short at the end
        {"%E2%82x", "\uFFFDx"},                         // one replacement per maximal subpart
        {"%C0%AF", "\uFFFD\uFFFD"},                     // overlong
        {"%ED%A0%80", "\uFFFD\uFFFD\uFFFD"},            // surrogate
        {"%F4%90%80%80", "\uFFFD\uFFFD\uFFFD\uFFFD"},   // above U+10FFFF
        {"%80abc", "\uFFFDabc"},                        // lone continuation byte
        {"%00", std::string_view("\0", 1).data()},
    };
    for (const auto& [in, want] : cases) {
        SCOPED_TRACE(in);
        // want is a C string, so its embedded NUL would make it compare as empty; for %00 the
        // expected value is built as a one-byte std::string instead.
        if (std::string_view(in) == "%00")
            EXPECT_EQ(percentDecodeLossy(in), std::string(1, '\0'));
        else
            EXPECT_EQ(percentDecodeLossy(in), want);
    }
}

// Each signature case carries bytes after the magic; cases that only begin like one, such as BMW
// owners or a three-byte GIF, must sniff to the empty string.
TEST(MimeType, SniffsBinarySignaturesOnly) {
    // std::string with explicit lengths keeps the embedded NUL bytes of the RIFF, icon, ftyp and
    // wasm signatures.
    const std::pair<std::string, const char*> cases[] = {
        {"\x89PNG\r\n\x1a\n....", "image/png"},
        {"\xFF\xD8\xFF\xE0....", "image/jpeg"},
        {"GIF87a....", "image/gif"},
        {"GIF89a....", "image/gif"},
        {std::string("RIFF\0\0\0\0WEBPVP8 ", 16), "image/webp"},
        {std::string("RIFF\0\0\0\0WAVEfmt ", 16), "audio/x-wav"},
        {std::string("\0\0\1\0\1\0", 6), "image/vnd.microsoft.icon"},
        {std::string("BM\x3a\0\0\0\0\0\0\0\x36\0\0\0", 14), "image/bmp"},
        {std::string("\0\0\0\x20" "ftypisom", 12), "video/mp4"},
        {std::string("\0\0\0\x1c" "ftypavif", 12), "image/avif"},
        {"\x1A\x45\xDF\xA3....", "video/webm"},
        {"OggS....", "audio/ogg"},
        {"ID3\x04....", "audio/mpeg"},
        {"wOF2....", "font/woff2"},
        {"%PDF-1.7", "application/pdf"},
        {std::string("\0asm\1\0\0\0", 8), "application/wasm"},
        // Text, and text that only starts like a signature, is not sniffed.
        {"<!doctype html>", ""},
        {"body { color: red }", ""},
        {"BMW owners", ""},
        {"RIFF and more text", ""},
        {"GIF", ""},
        {"", ""},
    };
    for (const auto& [content, want] : cases) {
        SCOPED_TRACE(content);
        EXPECT_EQ(sniffMimeType(content), want);
    }
}

// With content that sniffs to nothing the extension decides, case-insensitively: a known one maps
// through the table, an unknown one such as png or server, or an empty one after a dot, gives
// text/html, and a name whose last segment has no extension gives application/octet-stream.
TEST(MimeType, FallsBackToTheExtensionTable) {
    const std::pair<const char*, const char*> cases[] = {
        {"a.css", "text/css"},       {"a.less", "text/css"},          {"a.sass", "text/css"},
        {"a.styl", "text/css"},      {"a.csv", "text/csv"},           {"a.html", "text/html"},
        {"a.ico", "image/vnd.microsoft.icon"}, {"a.js", "text/javascript"}, {"a.mjs", "text/javascript"},
        {"a.json", "application/json"}, {"a.jsonld", "application/ld+json"}, {"a.mp4", "video/mp4"},
        {"a.bin", "application/octet-stream"}, {"a.rtf", "application/rtf"}, {"a.svg", "image/svg+xml"},
        {"a.txt", "text/plain"},     {"A.JS", "text/javascript"},     {"a.png", "text/html"},
        {"a.html.server", "text/html"}, {"dir.d/file", "application/octet-stream"},
        {"noext", "application/octet-stream"}, {"file.", "text/html"},
    };
    for (const auto& [path, want] : cases) {
        SCOPED_TRACE(path);
        EXPECT_EQ(chooseMimeType(path, "plain text content"), want);
    }
}

}  // namespace
}  // namespace vismo
