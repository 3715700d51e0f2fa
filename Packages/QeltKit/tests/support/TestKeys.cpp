/*
 * Generates EC keys with OpenSSL, keeps them as PEM text for the life of the process, and checks
 * ES256 signatures. The TestKeys accessors read one shared Keys object, which keys() builds on
 * first use, so the references they return stay valid and the PEM forms of the main key belong
 * together. verifyES256 goes the other way: it splits a token, decodes its signature through
 * base64urlDecode, and has OpenSSL check it against a PEM key. Failures while making the main PEM
 * texts throw, while a bad token or key comes back as a reason in text.
 */
#include "support/TestKeys.h"

#include <memory>
#include <stdexcept>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

namespace qelt::test {

namespace {

struct PkeyFree {
    void operator()(EVP_PKEY* k) const noexcept { EVP_PKEY_free(k); }
};
struct BioFree {
    void operator()(BIO* b) const noexcept { BIO_free(b); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using Bio = std::unique_ptr<BIO, BioFree>;

// The memory belongs to the BIO and goes away with it, so the text is copied out by length while
// the BIO is still alive.
std::string bioText(BIO* bio) {
    char* data = nullptr;
    const long len = BIO_get_mem_data(bio, &data);
    return std::string(data, static_cast<std::size_t>(len));
}

Pkey generate(const char* curve) {
    Pkey key(EVP_EC_gen(curve));
    if (!key) throw std::runtime_error("could not generate a test key");
    return key;
}

// With no cipher and no password given, the PKCS#8 block is written unencrypted.
std::string pkcs8(EVP_PKEY* key) {
    Bio bio(BIO_new(BIO_s_mem()));
    if (PEM_write_bio_PKCS8PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
        throw std::runtime_error("could not write a test key");
    }
    return bioText(bio.get());
}

// Members are initialised in the order they are declared, so p256 must stay ahead of p256Pem,
// which is written from it. The constructor body then derives the public, encrypted and SEC1 texts
// from that same key.
struct Keys {
    Pkey p256 = generate("P-256");
    std::string p256Pem = pkcs8(p256.get());
    std::string p256Public;
    std::string otherPem = pkcs8(generate("P-256").get());
    std::string p384Pem = pkcs8(generate("P-384").get());
    std::string encryptedPem;
    std::string sec1Pem;

    Keys() {
        {
            Bio bio(BIO_new(BIO_s_mem()));
            PEM_write_bio_PUBKEY(bio.get(), p256.get());
            p256Public = bioText(bio.get());
        }
        {
            Bio bio(BIO_new(BIO_s_mem()));
            // The length passed below is sizeof minus one, 13 here, so the terminating zero does
            // not become part of the password.
            static char password[] = "test-password";
            PEM_write_bio_PKCS8PrivateKey(bio.get(), p256.get(), EVP_aes_256_cbc(), password,
                                          static_cast<int>(sizeof(password) - 1), nullptr, nullptr);
            encryptedPem = bioText(bio.get());
        }
        {
            Bio bio(BIO_new(BIO_s_mem()));
            // The traditional writer is what gives the SEC1 form; the PKCS#8 writer used above
            // would wrap the same key differently.
            PEM_write_bio_PrivateKey_traditional(bio.get(), p256.get(), nullptr, nullptr, 0, nullptr, nullptr);
            sec1Pem = bioText(bio.get());
        }
    }
};

const Keys& keys() {
    // A function-local static is built once even when several threads arrive together. If
    // generation throws, nothing is kept and the next call tries again.
    static const Keys k;
    return k;
}

}  // namespace

const std::string& TestKeys::p256PrivateKeyPEM() { return keys().p256Pem; }
const std::string& TestKeys::p256PublicKeyPEM() { return keys().p256Public; }
const std::string& TestKeys::otherP256PrivateKeyPEM() { return keys().otherPem; }
const std::string& TestKeys::p384PrivateKeyPEM() { return keys().p384Pem; }
const std::string& TestKeys::encryptedP256PrivateKeyPEM() { return keys().encryptedPem; }
const std::string& TestKeys::sec1P256PrivateKeyPEM() { return keys().sec1Pem; }

QeltCredentials TestKeys::credentials() {
    return QeltCredentials(kKeyID, kIssuerID, p256PrivateKeyPEM(), kVendorNumber);
}

// Maps the URL alphabet back to plain base64, restores the padding and decodes. Padding in the
// input is refused like other foreign characters, and `out` is written only on success.
bool base64urlDecode(std::string_view text, std::string& out) {
    std::string b64;
    b64.reserve(text.size() + 3);
    for (const char c : text) {
        if (c == '-') b64.push_back('+');
        else if (c == '_') b64.push_back('/');
        else if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) b64.push_back(c);
        else return false;
    }
    // One leftover character carries just 6 bits, less than a byte, so no valid encoding has this
    // length.
    if (b64.size() % 4 == 1) return false;
    std::size_t pad = 0;
    while (b64.size() % 4 != 0) {
        b64.push_back('=');
        ++pad;
    }
    std::string buffer(b64.size() / 4 * 3, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(buffer.data()),
                                  reinterpret_cast<const unsigned char*>(b64.data()), static_cast<int>(b64.size()));
    if (n < 0) return false;
    // EVP_DecodeBlock counts the padding as decoded zero bytes. A 64-byte signature arrives as 86
    // characters, is padded to 88, decodes to 66 and is cut back by 2.
    buffer.resize(static_cast<std::size_t>(n) - pad);
    out = std::move(buffer);
    return true;
}

std::string verifyES256(std::string_view token, const std::string& publicKeyPEM) {
    const auto dot1 = token.find('.');
    const auto dot2 = dot1 == std::string_view::npos ? dot1 : token.find('.', dot1 + 1);
    // Exactly two dots are required; a missing first dot carries npos through to dot2.
    if (dot2 == std::string_view::npos || token.find('.', dot2 + 1) != std::string_view::npos) {
        return "not a compact JWS";
    }
    std::string raw;
    if (!base64urlDecode(token.substr(dot2 + 1), raw) || raw.size() != 64) return "signature is not 64 bytes";

    Bio bio(BIO_new_mem_buf(publicKeyPEM.data(), static_cast<int>(publicKeyPEM.size())));
    Pkey key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
    if (!key) {
        // The failed read has used up the first BIO, so the private key attempt starts on a new
        // one. A private key PEM works here too, since it yields the public half.
        Bio again(BIO_new_mem_buf(publicKeyPEM.data(), static_cast<int>(publicKeyPEM.size())));
        key.reset(PEM_read_bio_PrivateKey(again.get(), nullptr, nullptr, nullptr));
    }
    if (!key) return "unreadable public key";

    // A JWS carries r and s as two raw 32-byte numbers, while EVP_DigestVerify expects an ECDSA
    // signature in DER, so the pair is re-encoded.
    ECDSA_SIG* sig = ECDSA_SIG_new();
    BIGNUM* r = BN_bin2bn(reinterpret_cast<const unsigned char*>(raw.data()), 32, nullptr);
    BIGNUM* s = BN_bin2bn(reinterpret_cast<const unsigned char*>(raw.data()) + 32, 32, nullptr);
    // The signature object now owns r and s, and freeing it frees them as well.
    ECDSA_SIG_set0(sig, r, s);
    unsigned char* der = nullptr;
    const int derLen = i2d_ECDSA_SIG(sig, &der);
    ECDSA_SIG_free(sig);
    if (derLen <= 0) return "bad signature";

    // The signed bytes are the encoded header and payload with the dot between them, exactly as
    // they stand in the token.
    const std::string_view signingInput = token.substr(0, dot2);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    const bool ok = EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, key.get()) == 1 &&
                    EVP_DigestVerify(ctx, der, static_cast<std::size_t>(derLen),
                                     reinterpret_cast<const unsigned char*>(signingInput.data()),
                                     signingInput.size()) == 1;
    EVP_MD_CTX_free(ctx);
    OPENSSL_free(der);
    return ok ? std::string() : std::string("signature does not verify");
}

}  // namespace qelt::test
