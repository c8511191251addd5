/*
 * Tests base64 coding, HMAC-SHA1 and ProofVerifier. TestKey makes a P-256 key with OpenSSL and
 * signs in the raw r||s form, and make_proof builds a proof object whose signature covers
 * ProofVerifier::signed_text of the same four fields it carries. Changing any field after signing
 * therefore breaks verification. The verifier keeps state: it remembers each nonce it accepts, so
 * a good proof passes only once, and purge forgets nonces older than kNonceMemoryMs.
 */
#include "crypto.h"
#include "identity_registry.h"

#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <gtest/gtest.h>

using namespace vismo;
using crypto::Bytes;

namespace {

// A P-256 key pair made with OpenSSL, signing the way Web Crypto does.
struct TestKey {
    // Owned by this TestKey and freed in the destructor.
    EVP_PKEY* key = nullptr;
    TestKey() {
        // Each TestKey gets a fresh key, so a proof signed by "other" cannot verify against "key".
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_EC, nullptr);
        EVP_PKEY_keygen_init(ctx);
        EVP_PKEY_CTX_set_ec_paramgen_curve_nid(ctx, NID_X9_62_prime256v1);
        EVP_PKEY_keygen(ctx, &key);
        EVP_PKEY_CTX_free(ctx);
    }
    ~TestKey() { EVP_PKEY_free(key); }
    std::string spki_base64() const {
        unsigned char* der = nullptr;
        // Given a null output pointer, i2d_PUBKEY allocates the buffer and DER-encodes the public
        // key as SubjectPublicKeyInfo. The base64 of that encoding is the stored key that the
        // verifier is handed.
        int len = i2d_PUBKEY(key, &der);
        std::string out = crypto::base64_encode(der, static_cast<std::size_t>(len));
        OPENSSL_free(der);
        return out;
    }
    std::string sign_raw_base64(std::string_view message) const {
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, key);
        std::size_t len = 0;
        // This first call passes a null buffer, so it only reports the largest possible signature
        // length. The second call writes the signature and updates len to its real size, which can
        // be shorter.
        EVP_DigestSign(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(message.data()), message.size());
        Bytes der(len);
        EVP_DigestSign(ctx, der.data(), &len, reinterpret_cast<const unsigned char*>(message.data()), message.size());
        EVP_MD_CTX_free(ctx);
        const unsigned char* p = der.data();
        // OpenSSL produces a DER ECDSA-Sig-Value; parsing it exposes r and s separately.
        ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(len));
        Bytes raw(64);
        // r and s are each left-padded to 32 bytes to form the fixed 64-byte layout. Without the
        // padding, a short r would shift s and the verifier would read the wrong halves.
        BN_bn2binpad(ECDSA_SIG_get0_r(sig), raw.data(), 32);
        BN_bn2binpad(ECDSA_SIG_get0_s(sig), raw.data() + 32, 32);
        ECDSA_SIG_free(sig);
        return crypto::base64_encode(raw);
    }
};

json::Value make_proof(const TestKey& key, std::string purpose, std::string nickname, std::int64_t ts,
                       std::string nonce) {
    json::Object o;
    o.set("purpose", purpose);
    o.set("nickname", nickname);
    o.set("timestamp", ts);
    o.set("nonce", nonce);
    // Signs exactly the canonical text of the values set above, so the proof is valid as built.
    o.set("signature", key.sign_raw_base64(ProofVerifier::signed_text(purpose, nickname, ts, nonce)));
    return o;
}

}  // namespace

// Each good input must decode and then re-encode to the identical text. The refused inputs cover
// missing or excess padding, non-zero leftover bits ("Zh=="), the URL-safe alphabet, embedded
// spaces and padding at the start.
TEST(Base64, DecodesOnlyCanonicalStandardText) {
    const std::pair<const char*, const char*> good[] = {{"", ""}, {"Zg==", "f"}, {"Zm8=", "fo"}, {"Zm9v", "foo"}};
    for (const auto& [in, want] : good) {
        auto b = crypto::base64_decode(in);
        ASSERT_TRUE(b) << in;
        EXPECT_EQ(std::string(b->begin(), b->end()), want);
        EXPECT_EQ(crypto::base64_encode(*b), in);
    }
    for (const char* bad : {"Zg", "Zg=", "Z===", "Zh==", "Zm9-", "Zm9_", "Zm 9v", "=Zm9"})
        EXPECT_FALSE(crypto::base64_decode(bad)) << bad;
}

TEST(TurnCredentials, MatchTheRestSchemeOfHmacSha1) {
    // RFC 2202 test case 2.
    EXPECT_EQ(crypto::to_hex(crypto::hmac_sha1("Jefe", "what do ya want for nothing?")),
              "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79");
}

TEST(ProofVerifier, AcceptsAGoodProofOnceAndRefusesEachFault) {
    TestKey key, other;
    // A fixed clock, so the stale and future cases sit at exact offsets from it.
    const std::int64_t now = 1765789200000;
    // 16 random bytes; the "short nonce" case below uses 8 bytes and is refused.
    const std::string nonce = crypto::base64_encode(crypto::random_bytes(16));
    ProofVerifier verifier;

    json::Value good = make_proof(key, "ws-register", "alice", now - 1000, nonce);
    EXPECT_EQ(verifier.check(&good, "ws-register", "alice", key.spki_base64(), now), std::nullopt);
    // Same nonce a second time: the verifier reports a replay even though the signature is still
    // valid.
    EXPECT_EQ(verifier.check(&good, "ws-register", "alice", key.spki_base64(), now), "proof already used");

    auto fresh = [] { return crypto::base64_encode(crypto::random_bytes(16)); };
    struct Case {
        const char* name;
        json::Value proof;
        std::string key;
    };
    // Each case differs from a good proof in one way. Timestamps 300001 ms off in either direction
    // are refused, while the good proof, 1000 ms old, was accepted.
    Case cases[] = {
        {"wrong key", make_proof(other, "ws-register", "alice", now, fresh()), key.spki_base64()},
        {"other purpose", make_proof(key, "register-identity", "alice", now, fresh()), key.spki_base64()},
        {"other nickname", make_proof(key, "ws-register", "bob", now, fresh()), key.spki_base64()},
        {"stale", make_proof(key, "ws-register", "alice", now - 300001, fresh()), key.spki_base64()},
        {"future", make_proof(key, "ws-register", "alice", now + 300001, fresh()), key.spki_base64()},
        {"short nonce", make_proof(key, "ws-register", "alice", now, crypto::base64_encode(crypto::random_bytes(8))),
         key.spki_base64()},
        {"not a proof", json::Value("x"), key.spki_base64()},
    };
    // Every case uses a fresh nonce, so a refusal comes from the fault itself and not from replay.
    for (auto& c : cases)
        EXPECT_NE(verifier.check(&c.proof, "ws-register", "alice", c.key, now), std::nullopt) << c.name;

    // A tampered timestamp breaks the signature.
    json::Value tampered = make_proof(key, "ws-register", "alice", now, fresh());
    // now - 5 is still inside the accepted time window, so only the signature check can catch this
    // change.
    tampered.as_object().set("timestamp", now - 5);
    EXPECT_EQ(verifier.check(&tampered, "ws-register", "alice", key.spki_base64(), now),
              "signature does not verify");
    // A missing proof is refused rather than dereferenced.
    EXPECT_NE(verifier.check(nullptr, "ws-register", "alice", key.spki_base64(), now), std::nullopt);

    // After ten minutes a nonce is forgotten; by then its proof is stale anyway.
    verifier.purge(now + ProofVerifier::kNonceMemoryMs + 1);
    // After purge at a time past kNonceMemoryMs, the verifier holds no nonces at all.
    EXPECT_EQ(verifier.remembered(), 0u);
}

// Both signer and verifier build these exact bytes: fixed key order, no whitespace, and JSON
// escaping of the quote in the nickname.
TEST(ProofVerifier, SignedTextIsCompactJsonInFixedOrder) {
    EXPECT_EQ(ProofVerifier::signed_text("ws-register", "a\"b", 12, "AA=="),
              R"({"purpose":"ws-register","nickname":"a\"b","timestamp":12,"nonce":"AA=="})");
}
