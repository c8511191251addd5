// Serving of the asset store: the answer to one request that the web view
// makes to the application's own origin. Pure: no web view, no disk.
#pragma once

#include "core/asset_store.h"

#include <QByteArray>

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vismo {

struct ServedAsset {
    QByteArray data;
    QByteArray mimeType;
};

// `target` is the request URL's path as it came, still percent-encoded, and
// may carry a query and a fragment, which take no part in the lookup.
// Unknown paths fall back to the start page; nullopt means not found.
[[nodiscard]] std::optional<ServedAsset> serveAsset(const AssetStore& store, std::string_view target);

// The steps of serveAsset, exposed for their own tests.

// Decodes %XX escapes; a "%" not followed by two hex digits stays as it is.
// Byte sequences that are not UTF-8 become U+FFFD, one per maximal invalid
// subpart, as the WHATWG and Unicode decoders do.
[[nodiscard]] std::string percentDecodeLossy(std::string_view encoded);

// Streaming Brotli decode with 4096-byte buffers; nullopt for a stream that
// does not decode, is cut short or has bytes after its end.
[[nodiscard]] std::optional<QByteArray> decompressBrotli(std::span<const std::uint8_t> compressed);

// The MIME type recognised from the content's signature, or empty.
[[nodiscard]] std::string_view sniffMimeType(std::string_view content);

// The MIME type of a served asset: its content's signature unless the path
// ends in ".svg", else the path's extension.
[[nodiscard]] std::string_view chooseMimeType(std::string_view path, std::string_view content);

}  // namespace vismo
