#pragma once
// Throw-away signing keys for tests, made once per process with OpenSSL (no
// key material is checked in), and the credentials that go with them.

#include <string>
#include <string_view>

#include "core/QeltCredentials.h"

namespace qelt::test {

struct TestKeys {
    // A P-256 private key as a .p8 file (PKCS#8 PEM, "BEGIN PRIVATE KEY").
    static const std::string& p256PrivateKeyPEM();
    // Its public key (SubjectPublicKeyInfo PEM, "BEGIN PUBLIC KEY").
    static const std::string& p256PublicKeyPEM();
    // Another P-256 key, for "a token signed with the wrong key".
    static const std::string& otherP256PrivateKeyPEM();
    // A P-384 private key (PKCS#8 PEM): must be refused.
    static const std::string& p384PrivateKeyPEM();
    // The test P-256 key as a password-protected PKCS#8 block ("BEGIN ENCRYPTED PRIVATE KEY").
    static const std::string& encryptedP256PrivateKeyPEM();
    // The test P-256 key as a SEC1 block ("BEGIN EC PRIVATE KEY").
    static const std::string& sec1P256PrivateKeyPEM();

    static constexpr std::string_view kKeyID = "TESTKEY123";
    static constexpr std::string_view kIssuerID = "57246542-96fe-1a63-e053-0824d011072a";
    static constexpr std::string_view kVendorNumber = "85012345";

    // Key ID, Issuer ID and vendor number above with the P-256 test key.
    static QeltCredentials credentials();
};

// Verifies a compact ES256 JWS against a public key (PEM); returns an empty
// text when the signature is good, else why not. Checks only the signature.
[[nodiscard]] std::string verifyES256(std::string_view token, const std::string& publicKeyPEM);

// base64url without padding, decoded; none when malformed.
[[nodiscard]] bool base64urlDecode(std::string_view text, std::string& out);

}  // namespace qelt::test
