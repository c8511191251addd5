// The few primitives the service needs: Base64, SHA-256, HMAC-SHA1 for relay
// credentials, random tokens, and ECDSA P-256 verification of the raw r||s
// signatures that clients make with Web Crypto.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vismo::crypto {

using Bytes = std::vector<std::uint8_t>;

std::string base64_encode(const std::uint8_t* data, std::size_t size);
inline std::string base64_encode(const Bytes& b) { return base64_encode(b.data(), b.size()); }
// Standard alphabet with "=" padding; anything else is refused.
std::optional<Bytes> base64_decode(std::string_view text);

Bytes sha256(std::string_view data);
std::string sha256_hex(std::string_view data);
Bytes hmac_sha1(std::string_view key, std::string_view data);

Bytes random_bytes(std::size_t n);
// Lower-case hex of n random bytes.
std::string random_hex(std::size_t n);
std::string to_hex(const Bytes& b);

// True when `spki_der` is a P-256 public key in SubjectPublicKeyInfo form.
bool is_p256_spki(const Bytes& spki_der);

// Verifies an ECDSA P-256 / SHA-256 signature given as 64 raw bytes (r||s).
bool verify_p256_raw(const Bytes& spki_der, std::string_view message, const Bytes& raw_signature);

}  // namespace vismo::crypto
