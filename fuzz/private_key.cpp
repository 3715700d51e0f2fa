// The App Store Connect key as pasted or dropped by the user: whatever text
// reads as a signing key must also sign a token.

#include <string>

#include "FuzzSupport.h"
#include "core/JWTGenerator.h"
#include "core/QeltCredentials.h"

using qelt::JWTError;
using qelt::JWTGenerator;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = qelt::fuzz::bytes(data, size);
    const qelt::QeltCredentials credentials("KEY1234567", "69a6de70-0000-47e3-e053-5b8c7c11a4d1", text, "80012345");
    (void)credentials.isComplete();
    (void)qelt::QeltCredentials::validatePEM(text);

    bool parsed = false;
    try {
        parsed = JWTGenerator::parsePrivateKey(credentials.privateKeyPEM) != nullptr;
    } catch (const JWTError& e) {
        QELT_FUZZ_CHECK(e.kind() == JWTError::Kind::InvalidPEM, "a key text failed other than as invalid");
    }
    if (!parsed) return 0;
    JWTGenerator generator(credentials);
    std::string token;
    try {
        token = generator.token();
    } catch (const JWTError&) {
        QELT_FUZZ_CHECK(false, "a key that reads does not sign");
    }
    std::size_t dots = 0;
    for (const char c : token) dots += c == '.';
    QELT_FUZZ_CHECK(dots == 2, "a token is not three parts");
    return 0;
}
