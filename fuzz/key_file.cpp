// The private-key file as the credentials step loads it (dropped or chosen):
// read by the drop target's rules, judged by the line under the drop box,
// and handed to the token signer. The whole file reaches the credentials; a
// key the signer reads must sign a token. ("PEM looks valid" only looks for
// the marker lines, so a file that passes it may still not sign: the signer
// says so when the checks run.)

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "FuzzSupport.h"
#include "Onboarding/OnboardingLogic.h"
#include "core/JWTGenerator.h"
#include "core/QeltCredentials.h"

using qelt::JWTError;
using qelt::JWTGenerator;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const qelt::fuzz::ScratchFolder folder;
    static const auto file = folder.path() / "AuthKey_KEY1234567.p8";
    // One descriptor for the whole run: opening the file anew for each input
    // cost more than everything else but the key's parsing.
    static const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    QELT_FUZZ_CHECK(fd >= 0, "the key file can't be made");
    QELT_FUZZ_CHECK(::ftruncate(fd, 0) == 0, "the key file can't be emptied");
    for (std::size_t done = 0; done < size;) {
        const ssize_t n = ::pwrite(fd, data + done, size - done, static_cast<off_t>(done));
        QELT_FUZZ_CHECK(n > 0, "the key file can't be written");
        done += static_cast<std::size_t>(n);
    }
    const auto text = korvani::onboarding::readKeyFile(QString::fromStdString(file.string()));
    if (!text) return 0;
    QELT_FUZZ_CHECK(*text == qelt::fuzz::bytes(data, size), "a key file read other than whole");
    const auto status = korvani::onboarding::keyStatus(*text);
    QELT_FUZZ_CHECK(status.has_value() == !text->empty(), "a status line for no key, or none for a key");
    if (status) QELT_FUZZ_CHECK(status->valid == qelt::QeltCredentials::validatePEM(*text), "a status from another rule");

    const qelt::QeltCredentials credentials("KEY1234567", "69a6de70-0000-47e3-e053-5b8c7c11a4d1", *text, "80012345");
    // One parse: the signer reads the key itself, and a text it can't read
    // fails as invalid; a key it reads must sign.
    try {
        QELT_FUZZ_CHECK(!JWTGenerator(credentials).token().empty(), "an empty token");
    } catch (const JWTError& e) {
        QELT_FUZZ_CHECK(e.kind() == JWTError::Kind::InvalidPEM, "a key that reads does not sign");
    }
    return 0;
}
