/*
 * Tests resolve_static and mime_type. A temporary tree holds an index page, a nested script, a
 * dotfile, and a symlink inside the root that points to a file outside it. Each request target
 * must resolve to a file under the root or be refused.
 */
#include "static_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace vismo;
namespace fs = std::filesystem;

TEST(StaticFiles, ServesFilesUnderTheRootOnly) {
    // The process id in the name keeps concurrent test runs from sharing a directory.
    fs::path base = fs::temp_directory_path() / ("vismo-static-" + std::to_string(::getpid()));
    fs::remove_all(base);
    fs::create_directories(base / "web" / "js");
    std::ofstream(base / "web" / "index.html") << "<!doctype html>";
    std::ofstream(base / "web" / "js" / "app.js") << "";
    std::ofstream(base / "web" / ".env") << "secret";
    std::ofstream(base / "outside.txt") << "secret";
    // The link's own path is under the root, yet the case below requires it to be refused.
    fs::create_symlink(base / "outside.txt", base / "web" / "link.txt");
    fs::path root = base / "web";

    // "/" maps to index.html and the query string is ignored. Directories are not served. Encoded
    // dots and slashes, a backslash, a dotfile, an encoded NUL and a target without a leading
    // slash are all refused.
    const std::pair<const char*, const char*> cases[] = {
        {"/", "index.html"},
        {"/index.html?v=3", "index.html"},
        {"/js/app.js", "app.js"},
        {"/js/", nullptr},
        {"/js", nullptr},
        {"/../outside.txt", nullptr},
        {"/js/../../outside.txt", nullptr},
        {"/%2e%2e/outside.txt", nullptr},
        {"/js%2f..%2f..%2foutside.txt", nullptr},
        {"/..\\outside.txt", nullptr},
        {"/.env", nullptr},
        {"/link.txt", nullptr},
        {"/missing.js", nullptr},
        {"/index.html%00.js", nullptr},
        {"relative", nullptr},
    };
    for (const auto& [target, want] : cases) {
        auto got = resolve_static(root, target);
        if (want) {
            ASSERT_TRUE(got) << target;
            EXPECT_EQ(got->filename(), want) << target;
        } else {
            EXPECT_FALSE(got) << target << " -> " << (got ? got->string() : "");
        }
    }
    fs::remove_all(base);
}

TEST(StaticFiles, NamesTheTypesBrowsersNeed) {
    const std::pair<const char*, const char*> cases[] = {
        {"a.html", "text/html; charset=utf-8"}, {"a.JS", "text/javascript; charset=utf-8"},
        {"a.css", "text/css; charset=utf-8"},   {"a.json", "application/json"},
        {"a.svg", "image/svg+xml"},             {"a.png", "image/png"},
        {"a.gif", "image/gif"},                 {"a.woff2", "font/woff2"},
        {"a.bin", "application/octet-stream"},
    };
    // "a.JS" shows that extensions match regardless of case; unknown extensions fall back to
    // application/octet-stream.
    for (const auto& [file, want] : cases) EXPECT_EQ(mime_type(file), want) << file;
}
