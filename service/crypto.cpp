/*
 * Implements the service's primitives on OpenSSL, except Base64 and hex, which are done by hand.
 * Base64 decoding is strict: it refuses lengths not divisible by four, padding outside the final
 * group and non-zero leftover bits, so each byte string has one accepted text. Both P-256
 * functions share one loader that accepts only a complete SubjectPublicKeyInfo DER for an EC key
 * on that curve. Verification then re-encodes the raw signature and checks it over SHA-256.
 */
#include "crypto.h"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/obj_mac.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <memory>
#include <stdexcept>

namespace vismo::crypto {

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Maps one character of the standard alphabet to its 6-bit value; '=' and every other character
// give -1, which callers treat as invalid input.
int decode_char(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;

// Returns null unless the DER parses as a public key, is an EC key and names the P-256 group under
// either of its two common names.
PkeyPtr load_p256(const Bytes& spki_der) {
    const unsigned char* p = spki_der.data();
    PkeyPtr key(d2i_PUBKEY(nullptr, &p, static_cast<long>(spki_der.size())));
    // d2i_PUBKEY advances p past what it parsed, so input with trailing bytes after the key is
    // refused.
    if (!key || p != spki_der.data() + spki_der.size()) return nullptr;
    if (EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_EC) return nullptr;
    char group[64] = {};
    std::size_t len = 0;
    if (EVP_PKEY_get_utf8_string_param(key.get(), "group", group, sizeof group, &len) != 1)
        return nullptr;
    if (std::string_view(group, len) != "prime256v1" && std::string_view(group, len) != "P-256")
        return nullptr;
    return key;
}
}  // namespace

std::string base64_encode(const std::uint8_t* data, std::size_t size) {
    std::string out;
    out.reserve((size + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= size; i += 3) {
        unsigned v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    // A leftover of one or two bytes is zero-filled and marked with '='. For "Ma", v is 0x4D6100,
    // whose first three sextets 19, 22 and 4 encode "TWE=".
    if (size - i == 1) {
        unsigned v = data[i] << 16;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += "==";
    } else if (size - i == 2) {
        unsigned v = (data[i] << 16) | (data[i + 1] << 8);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

std::optional<Bytes> base64_decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    Bytes out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        bool last = i + 4 == text.size();
        int a = decode_char(text[i]);
        int b = decode_char(text[i + 1]);
        if (a < 0 || b < 0) return std::nullopt;
        // Padding counts only in the final group. "==" requires the low four bits of b to be zero,
        // so "TQ==" decodes to the single byte 0x4D but "TR==" is refused.
        if (last && text[i + 2] == '=') {
            if (text[i + 3] != '=' || (b & 0x0F) != 0) return std::nullopt;
            out.push_back(static_cast<std::uint8_t>((a << 2) | (b >> 4)));
            break;
        }
        int c = decode_char(text[i + 2]);
        if (c < 0) return std::nullopt;
        // A single '=' keeps two bytes and requires the low two bits of c to be zero.
        if (last && text[i + 3] == '=') {
            if ((c & 0x03) != 0) return std::nullopt;
            out.push_back(static_cast<std::uint8_t>((a << 2) | (b >> 4)));
            out.push_back(static_cast<std::uint8_t>(((b & 0x0F) << 4) | (c >> 2)));
            break;
        }
        int d = decode_char(text[i + 3]);
        if (d < 0) return std::nullopt;
        out.push_back(static_cast<std::uint8_t>((a << 2) | (b >> 4)));
        out.push_back(static_cast<std::uint8_t>(((b & 0x0F) << 4) | (c >> 2)));
        out.push_back(static_cast<std::uint8_t>(((c & 0x03) << 6) | d));
    }
    return out;
}

Bytes sha256(std::string_view data) {
    Bytes out(32);
    unsigned len = 0;
    EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_sha256(), nullptr);
    return out;
}

std::string to_hex(const Bytes& b) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(b.size() * 2);
    for (auto c : b) {
        // Each byte becomes two lower-case digits, high nibble first: 0xAB becomes "ab".
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
    return out;
}

std::string sha256_hex(std::string_view data) { return to_hex(sha256(data)); }

Bytes hmac_sha1(std::string_view key, std::string_view data) {
    // The buffer is sized for the largest digest, then trimmed to the length HMAC reports, which
    // is 20 bytes for SHA-1.
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned len = 0;
    HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char*>(data.data()), data.size(), out.data(), &len);
    out.resize(len);
    return out;
}

Bytes random_bytes(std::size_t n) {
    Bytes out(n);
    if (RAND_bytes(out.data(), static_cast<int>(n)) != 1)
        throw std::runtime_error("random source failed");
    return out;
}

std::string random_hex(std::size_t n) { return to_hex(random_bytes(n)); }

bool is_p256_spki(const Bytes& spki_der) { return load_p256(spki_der) != nullptr; }

bool verify_p256_raw(const Bytes& spki_der, std::string_view message, const Bytes& raw_signature) {
    // On P-256, r and s are 32 big-endian bytes each, so any other length cannot be a raw
    // signature.
    if (raw_signature.size() != 64) return false;
    PkeyPtr key = load_p256(spki_der);
    if (!key) return false;

    // Web Crypto signs as r||s; OpenSSL verifies DER, so re-encode.
    ECDSA_SIG* sig = ECDSA_SIG_new();
    BIGNUM* r = BN_bin2bn(raw_signature.data(), 32, nullptr);
    BIGNUM* s = BN_bin2bn(raw_signature.data() + 32, 32, nullptr);
    // ECDSA_SIG_set0 takes ownership of r and s only on success. On any failure all three are
    // freed here, and BN_free accepts null.
    if (!sig || !r || !s || ECDSA_SIG_set0(sig, r, s) != 1) {
        BN_free(r);
        BN_free(s);
        ECDSA_SIG_free(sig);
        return false;
    }
    unsigned char* der = nullptr;
    // Because der starts as null, i2d allocates the DER buffer itself; it is released with
    // OPENSSL_free after verifying.
    int der_len = i2d_ECDSA_SIG(sig, &der);
    ECDSA_SIG_free(sig);
    if (der_len <= 0) return false;

    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // EVP_DigestVerify hashes the message with SHA-256 itself. Any failed step, including a null
    // context, yields false.
    bool ok = ctx && EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, key.get()) == 1 &&
              EVP_DigestVerify(ctx, der, static_cast<std::size_t>(der_len),
                               reinterpret_cast<const unsigned char*>(message.data()),
                               message.size()) == 1;
    EVP_MD_CTX_free(ctx);
    OPENSSL_free(der);
    return ok;
}

}  // namespace vismo::crypto
