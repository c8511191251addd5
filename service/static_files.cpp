/*
 * Maps a request target to a regular file under the web root, and picks a Content-Type from the
 * file's extension. resolve_static first drops the query and fragment, then percent-decodes, then
 * refuses backslashes and any segment beginning with a dot. It then canonicalizes the path and
 * requires the result to lie component-wise under the canonical root.
 */
#include "static_files.h"

#include <algorithm>
#include <system_error>

namespace vismo {

std::optional<std::string> percent_decode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    // Hex digits of either case are accepted. A '+' is kept as a literal plus, not turned into a
    // space.
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out += s[i];
            continue;
        }
        // Two characters must follow '%'. For example, "%4" at the end of the input fails instead
        // of reading past it.
        if (i + 2 >= s.size()) return std::nullopt;
        int hi = hex(s[i + 1]), lo = hex(s[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        char c = static_cast<char>(hi * 16 + lo);
        if (c == '\0') return std::nullopt;
        out += c;
        i += 2;
    }
    return out;
}

std::optional<std::filesystem::path> resolve_static(const std::filesystem::path& root, std::string_view target) {
    namespace fs = std::filesystem;
    auto q = target.find_first_of("?#");
    if (q != std::string_view::npos) target = target.substr(0, q);
    if (target.empty() || target[0] != '/') return std::nullopt;
    // Decoding comes before the segment checks, so "/%2e%2e/x" becomes "/../x" and is refused like
    // a literal "..".
    auto decoded = percent_decode(target);
    if (!decoded) return std::nullopt;
    std::string path = *decoded;
    if (path.find('\\') != std::string::npos) return std::nullopt;
    // No segment may climb out or hide: "..", "." and dot-files are refused.
    std::size_t start = 1;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        std::string_view seg(path.data() + start, end - start);
        // This also refuses names such as ".well-known" and ".htaccess". Empty segments from "//"
        // or a trailing slash pass.
        if (!seg.empty() && seg[0] == '.') return std::nullopt;
        start = end + 1;
    }
    // path.back() is safe because path begins with '/'. A request for "/docs/" becomes
    // "/docs/index.html".
    if (path.back() == '/') path += "index.html";

    std::error_code ec;
    fs::path base = fs::canonical(root, ec);
    if (ec) return std::nullopt;
    fs::path file = fs::weakly_canonical(base / path.substr(1), ec);
    if (ec) return std::nullopt;
    if (fs::is_directory(file, ec)) file /= "index.html";
    // Symbolic links must not lead outside the root either.
    auto [b, f] = std::mismatch(base.begin(), base.end(), file.begin(), file.end());
    if (b != base.end()) return std::nullopt;
    if (!fs::is_regular_file(file, ec)) return std::nullopt;
    return file;
}

std::string_view mime_type(const std::filesystem::path& file) {
    // Only the last extension counts, lower-cased. ".PNG" maps to image/png, while "a.tar.gz" has
    // ".gz", which is not listed, and gets application/octet-stream.
    std::string ext = file.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
        {".html", "text/html; charset=utf-8"},
        {".htm", "text/html; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".json", "application/json"},
        {".webmanifest", "application/manifest+json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".gif", "image/gif"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".webp", "image/webp"},
        {".ico", "image/x-icon"},
        {".woff2", "font/woff2"},
        {".woff", "font/woff"},
        {".ttf", "font/ttf"},
        {".mp3", "audio/mpeg"},
        {".wav", "audio/wav"},
        {".ogg", "audio/ogg"},
        {".txt", "text/plain; charset=utf-8"},
        {".wasm", "application/wasm"},
    };
    for (const auto& [e, t] : kTypes)
        if (e == ext) return t;
    return "application/octet-stream";
}

}  // namespace vismo
