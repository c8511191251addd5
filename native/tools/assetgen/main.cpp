// vismo-assetgen: compresses every file of the web client's folder as one
// Brotli stream each and writes a C++ source file holding the asset store,
// its perfect-hash index and a function that returns it.
//
//   vismo-assetgen --input web --output web_assets.cpp --symbol web
//                  [--exclude tests] [--cache DIR] [--quality 11]
//
// Files whose name starts with "." and top-level folders named by --exclude
// are left out. Compressing at quality 11 is slow for large images, so
// compressed streams are kept in the cache folder under their content's hash.
#include "asset_index.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using vismo::assetgen::OwnedAssetStore;

namespace {

struct Options {
    fs::path input;
    fs::path output;
    std::string symbol;
    std::set<std::string> excluded;
    fs::path cache;
    int quality = 11;
};

[[noreturn]] void fail(const std::string& message) {
    std::cerr << "vismo-assetgen: " << message << '\n';
    std::exit(1);
}

Options parseOptions(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc)
            fail("missing value for " + arg);
        const std::string value = argv[++i];
        if (arg == "--input")
            o.input = value;
        else if (arg == "--output")
            o.output = value;
        else if (arg == "--symbol")
            o.symbol = value;
        else if (arg == "--exclude")
            o.excluded.insert(value);
        else if (arg == "--cache")
            o.cache = value;
        else if (arg == "--quality")
            o.quality = std::stoi(value);
        else
            fail("unknown option " + arg);
    }
    if (o.input.empty() || o.output.empty() || o.symbol.empty())
        fail("usage: vismo-assetgen --input DIR --output FILE --symbol NAME [--exclude DIR] [--cache DIR]");
    return o;
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        fail("cannot read " + path.string());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFileAtomically(const fs::path& path, const std::string& bytes) {
    const fs::path tmp = path.string() + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out)
            fail("cannot write " + tmp.string());
    }
    fs::rename(tmp, path);
}

std::string contentId(const std::string& bytes, int quality) {
    // Two independent 64-bit hashes: a collision would silently serve the
    // wrong bytes, so the cache name carries 128 bits.
    const auto a = vismo::hashAssetKey(bytes, 1);
    const auto b = vismo::hashAssetKey(bytes, 2);
    char name[64];
    // "w": the window fits the file (older entries used the largest window).
    std::snprintf(name, sizeof name, "%08x%08x%08x%08x-q%dw", a.bucket, a.f1, b.bucket, b.f2, quality);
    return name;
}

std::string compressCached(const std::string& bytes, const Options& o) {
    fs::path cached;
    if (!o.cache.empty()) {
        cached = o.cache / (contentId(bytes, o.quality) + ".br");
        if (fs::exists(cached))
            return readFile(cached);
    }
    std::string compressed = vismo::assetgen::compressBrotli(bytes, o.quality);
    if (compressed.empty())
        fail("Brotli compression failed");
    if (!cached.empty())
        writeFileAtomically(cached, compressed);
    return compressed;
}

std::vector<OwnedAssetStore::Input> collectAssets(const Options& o) {
    std::vector<fs::path> files;
    for (auto it = fs::recursive_directory_iterator(o.input); it != fs::recursive_directory_iterator(); ++it) {
        const fs::path rel = fs::relative(it->path(), o.input);
        const std::string name = it->path().filename().string();
        const bool hidden = !name.empty() && name.front() == '.';
        const bool excluded = it.depth() == 0 && it->is_directory() && o.excluded.count(name);
        if (hidden || excluded) {
            if (it->is_directory())
                it.disable_recursion_pending();
            continue;
        }
        if (it->is_regular_file())
            files.push_back(rel);
    }
    std::sort(files.begin(), files.end());

    std::vector<OwnedAssetStore::Input> inputs;
    for (const auto& rel : files)
        inputs.push_back({"/" + rel.generic_string(), compressCached(readFile(o.input / rel), o)});
    return inputs;
}

// The bytes as a narrow string literal initialising an unsigned char array.
// Octal escapes always take three digits, so a digit that follows one can
// stay as it is.
void writeLiteral(std::ostream& out, std::string_view bytes) {
    out << '"';
    std::size_t column = 0;
    for (unsigned char c : bytes) {
        if (column >= 120) {
            out << "\"\n\"";
            column = 0;
        }
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
            out << static_cast<char>(c);
            ++column;
        } else {
            out << '\\' << static_cast<char>('0' + (c >> 6)) << static_cast<char>('0' + ((c >> 3) & 7))
                << static_cast<char>('0' + (c & 7));
            column += 4;
        }
    }
    out << '"';
}

// A key as a comment: printable characters only, and no backslash, which
// would continue the comment onto the next line.
std::string commentText(std::string_view key) {
    std::string out;
    for (unsigned char c : key)
        out.push_back(c >= 0x20 && c != 0x7f && c != '\\' ? static_cast<char>(c) : '?');
    return out;
}

std::string cppStringLiteral(std::string_view text) {
    std::ostringstream out;
    writeLiteral(out, text);
    return out.str();
}

std::string generate(const OwnedAssetStore& owned, const Options& o) {
    std::ostringstream out;
    out << "// Generated by vismo-assetgen from " << o.input.filename().string() << "/. Do not edit.\n"
        << "#include \"core/asset_store.h\"\n\n";
    const auto entries = owned.store().entries();
    if (entries.empty()) {
        out << "namespace vismo::assets {\n\nconst AssetStore& " << o.symbol
            << "() {\n    static constexpr AssetStore store;\n    return store;\n}\n\n}  // namespace vismo::assets\n";
        return out.str();
    }
    out << "namespace {\n\n";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        out << "// " << commentText(entries[i].key) << '\n' << "constexpr unsigned char asset" << i << "[] =\n";
        writeLiteral(out, {reinterpret_cast<const char*>(entries[i].data.data()), entries[i].data.size()});
        out << ";\n\n";
    }
    out << "// In slot order.\nconstexpr vismo::AssetEntry entries[] = {\n";
    for (std::size_t i = 0; i < entries.size(); ++i)
        out << "    {" << cppStringLiteral(entries[i].key) << ", {asset" << i << ", " << entries[i].data.size()
            << "}},\n";
    out << "};\n\nconstexpr vismo::AssetDisplacement displacements[] = {\n";
    for (const auto& d : owned.displacements())
        out << "    {" << d.d1 << ", " << d.d2 << "},\n";
    out << "};\n\n}  // namespace\n\nnamespace vismo::assets {\n\n"
        << "const AssetStore& " << o.symbol << "() {\n"
        << "    static constexpr AssetStore store(" << owned.seed() << "ULL, entries, displacements);\n"
        << "    return store;\n}\n\n}  // namespace vismo::assets\n";
    return out.str();
}

}  // namespace

int main(int argc, char** argv) {
    const Options o = parseOptions(argc, argv);
    if (!o.cache.empty())
        fs::create_directories(o.cache);
    auto owned = OwnedAssetStore::build(collectAssets(o));
    if (!owned)
        fail("no perfect-hash index found for the assets of " + o.input.string());
    const std::string text = generate(*owned, o);
    if (o.output.has_parent_path())
        fs::create_directories(o.output.parent_path());
    // Leave an unchanged file alone so that nothing recompiles needlessly.
    if (!fs::exists(o.output) || readFile(o.output) != text)
        writeFileAtomically(o.output, text);
    return 0;
}
