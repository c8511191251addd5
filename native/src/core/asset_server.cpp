/*
 * Serves an embedded web asset for a request target. The path is cut off before any query or
 * fragment, percent-decoded into valid UTF-8, and looked up in the store under a fixed list of
 * candidate keys that ends at the start page. The stored entry is Brotli-compressed and is decoded
 * in fixed-size chunks; a stream that fails or leaves trailing bytes yields no asset. The content
 * type comes from magic bytes in the decoded data when they match, and otherwise from the
 * requested path's extension. Paths ending in ".svg" skip the magic-byte check.
 */
#include "core/asset_server.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <memory>
#include <utility>

namespace vismo {

namespace {

// The size of both the input and the output chunk used by the Brotli loop.
constexpr std::size_t kBrotliBufferSize = 4096;
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

// Returns −1 for a character that is not a hex digit, which tells the caller to keep the '%'
// literally.
int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Decodes %XY when both X and Y are hex digits, so "a%20b" becomes "a b". Other characters are
// copied as they are. The result may be invalid UTF-8, which utf8Lossy repairs afterwards.
std::string percentDecodeBytes(std::string_view encoded) {
    std::string out;
    out.reserve(encoded.size());
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        if (encoded[i] == '%' && i + 2 < encoded.size()) {
            const int hi = hexValue(encoded[i + 1]);
            const int lo = hexValue(encoded[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(encoded[i]);
    }
    return out;
}

// Replaces every maximal subpart of an ill-formed UTF-8 sequence by U+FFFD.
std::string utf8Lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    const auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    std::size_t i = 0;
    while (i < bytes.size()) {
        const unsigned char lead = at(i);
        if (lead < 0x80) {
            out.push_back(static_cast<char>(lead));
            ++i;
            continue;
        }
        std::size_t length = 0;
        // Narrowing the second byte's range rejects overlong and out-of-range forms: E0 followed
        // by 9F stops at the second byte.
        unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0)
                low = 0xA0;
            if (lead == 0xED)
                high = 0x9F;  // no surrogates
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0)
                low = 0x90;
            if (lead == 0xF4)
                high = 0x8F;  // nothing above U+10FFFF
        } else {
            // Bytes 80–C1 and F5–FF cannot start a sequence, so each one becomes a single U+FFFD.
            out += kReplacement;
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        // Stops at the first continuation byte out of range, or at the end of the input.
        for (; j < i + length && j < bytes.size(); ++j) {
            const unsigned char lo = j == i + 1 ? low : 0x80;
            const unsigned char hi = j == i + 1 ? high : 0xBF;
            if (at(j) < lo || at(j) > hi)
                break;
        }
        // A complete sequence is copied as is. A cut-short prefix becomes one U+FFFD: E2 82
        // followed by 'A' gives U+FFFD and then 'A'.
        if (j == i + length) {
            out.append(bytes.substr(i, length));
        } else {
            out += kReplacement;
        }
        // Resumes at the byte that broke the sequence, which is then read as a new lead byte.
        i = j;
    }
    return out;
}

bool startsWith(std::string_view s, std::string_view prefix, std::size_t at = 0) {
    // The size check runs first, so substr is never called past the end.
    return s.size() >= at + prefix.size() && s.substr(at, prefix.size()) == prefix;
}

// The ISO base media file family ("ftyp" box): the brand says which kind.
std::string_view sniffFtyp(std::string_view c) {
    // Needs "ftyp" at bytes 4–7 and a four-byte brand at 8–11, so at least 12 bytes.
    if (!startsWith(c, "ftyp", 4) || c.size() < 12)
        return {};
    const std::string_view brand = c.substr(8, 4);
    if (brand == "avif" || brand == "avis")
        return "image/avif";
    if (brand == "heic" || brand == "heix" || brand == "mif1" || brand == "msf1")
        return "image/heif";
    if (brand == "M4A " || brand == "M4B ")
        return "audio/mp4";
    if (brand == "qt  ")
        return "video/quicktime";
    if (startsWith(brand, "3g"))
        return "video/3gpp";
    // Any other brand inside an ftyp box counts as MP4 video.
    return "video/mp4";
}

// The extension of the path's last segment, lower-cased; nullopt when the
// name has no dot after its first character.
std::optional<std::string> lowerExtension(std::string_view path) {
    // Only the last segment counts: "a.b/file" has no extension, and "x/.env" returns nullopt
    // because its only dot is first. Only ASCII letters are lower-cased.
    const std::size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        return std::nullopt;
    std::string ext(name.substr(dot + 1));
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char ch) { return static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch + 32 : ch); });
    return ext;
}

constexpr std::pair<std::string_view, std::string_view> kExtensionTypes[] = {
    {"css", "text/css"},
    {"less", "text/css"},
    {"sass", "text/css"},
    {"styl", "text/css"},
    {"csv", "text/csv"},
    {"html", "text/html"},
    {"ico", "image/vnd.microsoft.icon"},
    {"js", "text/javascript"},
    {"mjs", "text/javascript"},
    {"json", "application/json"},
    {"jsonld", "application/ld+json"},
    {"mp4", "video/mp4"},
    {"bin", "application/octet-stream"},
    {"rtf", "application/rtf"},
    {"svg", "image/svg+xml"},
    {"txt", "text/plain"},
};

// A name with no extension is served as binary, while an extension that is not in the table falls
// back to text/html.
std::string_view mimeTypeForExtension(std::string_view path) {
    const std::optional<std::string> ext = lowerExtension(path);
    if (!ext)
        return "application/octet-stream";
    for (const auto& [e, type] : kExtensionTypes) {
        if (e == *ext)
            return type;
    }
    return "text/html";
}

}  // namespace

std::string percentDecodeLossy(std::string_view encoded) {
    return utf8Lossy(percentDecodeBytes(encoded));
}

std::optional<QByteArray> decompressBrotli(std::span<const std::uint8_t> compressed) {
    // The unique_ptr destroys the decoder on every return path.
    std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
    if (!decoder)
        return std::nullopt;

    QByteArray out;
    // Starts with room for the compressed size; the QByteArray grows past it as needed.
    out.reserve(static_cast<qsizetype>(compressed.size()));
    std::array<std::uint8_t, kBrotliBufferSize> inBuffer;
    std::array<std::uint8_t, kBrotliBufferSize> outBuffer;
    std::size_t consumed = 0;  // bytes of `compressed` moved into inBuffer
    std::size_t availableIn = 0;
    const std::uint8_t* nextIn = inBuffer.data();
    for (;;) {
        // Refills only after the decoder has taken everything in inBuffer, so no unread input is
        // overwritten.
        if (availableIn == 0 && consumed < compressed.size()) {
            availableIn = std::min(kBrotliBufferSize, compressed.size() - consumed);
            std::copy_n(compressed.data() + consumed, availableIn, inBuffer.data());
            consumed += availableIn;
            nextIn = inBuffer.data();
        }
        std::size_t availableOut = outBuffer.size();
        std::uint8_t* nextOut = outBuffer.data();
        // The decoder advances nextIn and nextOut and lowers both available counts by what it
        // used.
        const BrotliDecoderResult result = BrotliDecoderDecompressStream(decoder.get(), &availableIn, &nextIn,
                                                                        &availableOut, &nextOut, nullptr);
        // Whatever was produced is appended before the result is checked; on failure the partial
        // output is discarded.
        out.append(reinterpret_cast<const char*>(outBuffer.data()),
                   static_cast<qsizetype>(outBuffer.size() - availableOut));
        switch (result) {
        case BROTLI_DECODER_RESULT_SUCCESS:
            // Success with input still unread means bytes follow the end of the stream.
            if (availableIn != 0 || consumed != compressed.size())
                return std::nullopt;  // bytes after the end of the stream
            return out;
        case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
            // The decoder wants more, but all input has been used, so the stream was truncated.
            if (consumed == compressed.size())
                return std::nullopt;  // cut short
            break;
        case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
            // The output chunk is full; the next pass continues with a fresh chunk and the same
            // pending input.
            break;
        case BROTLI_DECODER_RESULT_ERROR:
            return std::nullopt;
        }
    }
}

std::string_view sniffMimeType(std::string_view c) {
    struct Signature {
        std::string_view magic;
        std::size_t offset;
        std::string_view type;
    };
    // Magic strings that contain NUL give their length explicitly, because a string_view built
    // from a plain literal stops at the first NUL.
    static constexpr Signature kSignatures[] = {
        {"\x89PNG\r\n\x1a\n", 0, "image/png"},
        {"\xFF\xD8\xFF", 0, "image/jpeg"},
        {"GIF87a", 0, "image/gif"},
        {"GIF89a", 0, "image/gif"},
        {"WEBP", 8, "image/webp"},
        {{"\0\0\1\0", 4}, 0, "image/vnd.microsoft.icon"},
        {{"II*\0", 4}, 0, "image/tiff"},
        {{"MM\0*", 4}, 0, "image/tiff"},
        {"8BPS", 0, "image/vnd.adobe.photoshop"},
        {"\xFF\x0A", 0, "image/jxl"},
        {"wOFF", 0, "font/woff"},
        {"wOF2", 0, "font/woff2"},
        {{"\0\1\0\0\0", 5}, 0, "font/ttf"},
        {"OTTO", 0, "font/otf"},
        {"\x1A\x45\xDF\xA3", 0, "video/webm"},
        {"AVI ", 8, "video/x-msvideo"},
        {"WAVE", 8, "audio/x-wav"},
        {"OggS", 0, "audio/ogg"},
        {"fLaC", 0, "audio/x-flac"},
        {"ID3", 0, "audio/mpeg"},
        {"%PDF-", 0, "application/pdf"},
        {"PK\x03\x04", 0, "application/zip"},
        {"\x1F\x8B\x08", 0, "application/gzip"},
        {{"\0asm", 4}, 0, "application/wasm"},
    };
    // RIFF data is tried only against the offset-8 entries, and an unmatched RIFF gets no sniffed
    // type rather than falling through to the other checks.
    if (startsWith(c, "RIFF") && c.size() >= 12) {
        for (const auto& s : kSignatures) {
            if (s.offset == 8 && startsWith(c, s.magic, 8))
                return s.type;
        }
        return {};
    }
    // Entries are tried in table order, and the first match wins.
    for (const auto& s : kSignatures) {
        if (s.offset == 0 && startsWith(c, s.magic))
            return s.type;
    }
    // "BM" alone is too weak: a bitmap's reserved header words are zero.
    if (startsWith(c, "BM") && c.size() >= 14 && c.substr(6, 4) == std::string_view("\0\0\0\0", 4))
        return "image/bmp";
    // An MPEG audio frame header: eleven set sync bits, layer III.
    if (c.size() >= 3 && static_cast<unsigned char>(c[0]) == 0xFF &&
        (static_cast<unsigned char>(c[1]) & 0xE6) == 0xE2)
        return "audio/mpeg";
    // Returns an empty view when the data is not an ftyp box either.
    return sniffFtyp(c);
}

std::string_view chooseMimeType(std::string_view path, std::string_view content) {
    // Only the exact lower-case ".svg" ending skips sniffing; an empty sniff also falls back to
    // the extension.
    const bool svg = path.size() >= 4 && path.substr(path.size() - 4) == ".svg";
    if (!svg) {
        if (const std::string_view sniffed = sniffMimeType(content); !sniffed.empty())
            return sniffed;
    }
    return mimeTypeForExtension(path);
}

std::optional<ServedAsset> serveAsset(const AssetStore& store, std::string_view target) {
    // Step 1: the path alone, one trailing "/" dropped, percent-decoded.
    std::string_view raw = target.substr(0, target.find_first_of("?#"));
    // Only one slash is dropped: "docs/" becomes "docs", and "//" keeps one.
    if (!raw.empty() && raw.back() == '/')
        raw.remove_suffix(1);
    std::string path = percentDecodeLossy(raw);

    // Step 2: the empty path is the start page; otherwise no leading "/".
    if (path.empty())
        path = "index.html";
    else if (path.front() == '/')
        path.erase(0, 1);

    // Step 3: the path, then ".html", then "/index.html", then the start page.
    const AssetEntry* entry = nullptr;
    // For "about" the keys are "/about", "/about.html", "/about/index.html" and "/index.html", so
    // nothing is found only when the start page is missing as well.
    for (const std::string& key : {"/" + path, "/" + path + ".html", "/" + path + "/index.html",
                                   std::string("/index.html")}) {
        if ((entry = store.find(key)))
            break;
    }
    if (!entry)
        return std::nullopt;

    // Step 5: a stream that does not decode counts as missing.
    std::optional<QByteArray> data = decompressBrotli(entry->data);
    if (!data)
        return std::nullopt;

    // Step 6: the type goes by the requested path, not by the fallback's.
    const std::string_view mime = chooseMimeType(path, {data->constData(), static_cast<std::size_t>(data->size())});
    // mime points into static string data, which is copied into the result.
    return ServedAsset{std::move(*data), QByteArray(mime.data(), static_cast<qsizetype>(mime.size()))};
}

}  // namespace vismo
