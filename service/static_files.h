// Serving the web client's own files from `web_root`.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vismo {

// Decodes %XX escapes; nothing when an escape is malformed or decodes to NUL.
std::optional<std::string> percent_decode(std::string_view s);

// The file under `root` that a request path names ("/" is index.html), or
// nothing when the path is malformed, leaves the root or names no file.
std::optional<std::filesystem::path> resolve_static(const std::filesystem::path& root, std::string_view target);

std::string_view mime_type(const std::filesystem::path& file);

}  // namespace vismo
