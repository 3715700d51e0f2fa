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

    // One parse: the signer reads the key itself, and a text it can't read
    // fails as invalid; a key it reads must sign.
    std::string token;
    try {
        token = JWTGenerator(credentials).token();
    } catch (const JWTError& e) {
        QELT_FUZZ_CHECK(e.kind() == JWTError::Kind::InvalidPEM, "a key that reads does not sign");
        return 0;
    }
    std::size_t dots = 0;
    for (const char c : token) dots += c == '.';
    QELT_FUZZ_CHECK(dots == 2, "a token is not three parts");
    return 0;
}
