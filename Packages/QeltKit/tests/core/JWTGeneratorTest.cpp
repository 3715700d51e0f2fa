// Token signing: layout, ES256 signatures checked by an independent
// implementation (python3-jwt), the cache rule, and the key forms accepted or
// refused.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include <openssl/evp.h>

#include "core/JWTGenerator.h"
#include "support/TestKeys.h"

namespace qelt {
namespace {

using namespace std::chrono_literals;
using test::TestKeys;

// 2026-12-16 13:00:00.750 UTC: a fraction, to see it dropped.
const Clock::TimePoint kNow = Clock::TimePoint(std::chrono::seconds(1797426000)) + 750ms;

std::vector<std::string> split(const std::string& token) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t dot; (dot = token.find('.', start)) != std::string::npos; start = dot + 1) {
        parts.push_back(token.substr(start, dot - start));
    }
    parts.push_back(token.substr(start));
    return parts;
}

std::string decode(const std::string& part) {
    std::string out;
    EXPECT_TRUE(test::base64urlDecode(part, out)) << part;
    return out;
}

std::string base64(const std::string& bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// The body of a PEM block: the base64 lines between the markers, joined.
std::string pemBody(const std::string& pem) {
    std::string body;
    std::size_t start = 0;
    while (start < pem.size()) {
        std::size_t end = pem.find('\n', start);
        if (end == std::string::npos) end = pem.size();
        const std::string line = pem.substr(start, end - start);
        if (!line.starts_with("-----")) body += line;
        start = end + 1;
    }
    return body;
}

std::string makeToken(const std::string& pem, std::shared_ptr<const Clock> clock = std::make_shared<FixedClock>(kNow)) {
    JWTGenerator generator(QeltCredentials(TestKeys::kKeyID, TestKeys::kIssuerID, pem, TestKeys::kVendorNumber),
                           std::move(clock));
    return generator.token();
}

// Runs Debian's python3 with PyJWT (not whatever python3 is first on PATH)
// once over several (token, public key) pairs; returns one verdict per pair:
// 0 when the token verifies, else non-zero.
std::vector<int> verifyWithPyJWT(const std::vector<std::pair<std::string, std::string>>& cases) {
    char dirTemplate[] = "/tmp/qelt-jwt-XXXXXX";
    const char* dir = ::mkdtemp(dirTemplate);
    if (dir == nullptr) return {};
    const std::filesystem::path folder(dir);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        std::ofstream(folder / ("token" + std::to_string(i))) << cases[i].first;
        std::ofstream(folder / ("key" + std::to_string(i))) << cases[i].second;
    }
    std::ofstream(folder / "verify.py") << R"(import os, sys, jwt
folder, count, issuer, kid = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
out = []
for i in range(count):
    token = open(os.path.join(folder, "token%d" % i)).read()
    key = open(os.path.join(folder, "key%d" % i)).read()
    try:
        jwt.decode(token, key, algorithms=["ES256"], audience="appstoreconnect-v1",
                   issuer=issuer, options={"verify_exp": False})
        header = jwt.get_unverified_header(token)
        out.append("0" if header.get("kid") == kid and header.get("alg") == "ES256" else "2")
    except Exception:
        out.append("1")
open(os.path.join(folder, "verdicts"), "w").write(" ".join(out))
)";
    const pid_t pid = ::fork();
    if (pid == 0) {
        const std::string script = (folder / "verify.py").string();
        const std::string count = std::to_string(cases.size());
        const std::string issuer(TestKeys::kIssuerID);
        const std::string kid(TestKeys::kKeyID);
        ::execl("/usr/bin/python3", "python3", script.c_str(), folder.c_str(), count.c_str(), issuer.c_str(),
                kid.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    std::vector<int> verdicts;
    std::ifstream in(folder / "verdicts");
    for (int v; in >> v;) verdicts.push_back(v);
    std::filesystem::remove_all(folder);
    return verdicts;
}

TEST(JWTGeneratorTest, TokenVerifiesWithIndependentES256AndFailsAfterOneByteChanges) {
    if (!std::filesystem::exists("/usr/bin/python3")) GTEST_SKIP() << "no /usr/bin/python3";
    const std::string token = makeToken(TestKeys::p256PrivateKeyPEM(), systemClock());
    const auto parts = split(token);
    // One character changed in the claims, and in the middle of the signature.
    std::string claimsChanged = token;
    char& c1 = claimsChanged[parts[0].size() + 1 + parts[1].size() / 2];
    c1 = c1 == 'A' ? 'B' : 'A';
    std::string signatureChanged = token;
    char& c2 = signatureChanged[parts[0].size() + parts[1].size() + 2 + parts[2].size() / 2];
    c2 = c2 == 'A' ? 'B' : 'A';

    const std::string& publicKey = TestKeys::p256PublicKeyPEM();
    const auto verdicts = verifyWithPyJWT({
        {token, publicKey},
        {claimsChanged, publicKey},
        {signatureChanged, publicKey},
        {token, TestKeys::otherP256PrivateKeyPEM()},  // the right token against another key
    });
    ASSERT_EQ(verdicts.size(), 4u);
    EXPECT_EQ(verdicts[0], 0) << token;
    EXPECT_NE(verdicts[1], 0);
    EXPECT_NE(verdicts[2], 0);
    EXPECT_NE(verdicts[3], 0);
}

TEST(JWTGeneratorTest, LayoutIsCompactSortedJSONWithRawSignature) {
    const std::string token = makeToken(TestKeys::p256PrivateKeyPEM());
    const auto parts = split(token);
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(token.find_first_of("=+/"), std::string::npos);
    EXPECT_EQ(decode(parts[0]), R"({"alg":"ES256","kid":"TESTKEY123","typ":"JWT"})");
    // iat is now without its fraction; exp exactly 1200 later.
    EXPECT_EQ(decode(parts[1]), R"({"aud":"appstoreconnect-v1","exp":1797427200,"iat":1797426000,"iss":")" +
                                    std::string(TestKeys::kIssuerID) + R"("})");
    EXPECT_EQ(decode(parts[2]).size(), 64u);
    EXPECT_EQ(test::verifyES256(token, TestKeys::p256PublicKeyPEM()), "");
}

TEST(JWTGeneratorTest, CachedTokenIsReusedUntilSixtySecondsRemain) {
    auto clock = std::make_shared<FixedClock>(kNow);
    JWTGenerator generator(TestKeys::credentials(), clock);
    const std::string first = generator.token();

    clock->advance(std::chrono::seconds(5 * 60));
    EXPECT_EQ(generator.token(), first);
    clock->set(kNow + std::chrono::seconds(1139));  // 61 s (less the fraction) left
    EXPECT_EQ(generator.token(), first);
    clock->set(Clock::TimePoint(std::chrono::seconds(1797426000 + 1140)));  // exactly 60 s left
    const std::string renewed = generator.token();
    EXPECT_NE(renewed, first);
    EXPECT_NE(decode(split(renewed)[1]).find(R"("iat":1797427140)"), std::string::npos);
    EXPECT_EQ(generator.token(), renewed);
}

TEST(JWTGeneratorTest, ConcurrentCallersShareOneToken) {
    JWTGenerator generator(TestKeys::credentials(), std::make_shared<FixedClock>(kNow));
    std::vector<std::string> tokens(16);
    {
        std::vector<std::jthread> threads;
        for (std::size_t i = 0; i < tokens.size(); ++i) {
            threads.emplace_back([&, i] { tokens[i] = generator.token(); });
        }
    }
    EXPECT_EQ(std::set<std::string>(tokens.begin(), tokens.end()).size(), 1u);
}

TEST(JWTGeneratorTest, AcceptsTheKeyFormsUsersPaste) {
    const std::string pem = TestKeys::p256PrivateKeyPEM();
    std::string oneLine = pem;
    std::erase(oneLine, '\n');
    std::string crlf;
    for (const char c : pem) {
        if (c == '\n') crlf += "\r\n";
        else crlf.push_back(c);
    }
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"PEM as downloaded", pem},
        {"PEM on one line", oneLine},
        {"PEM with CRLF line ends", crlf},
        {"base64 body alone", pemBody(pem)},
        {"base64 body with blanks", " " + pemBody(pem).substr(0, 40) + "\n " + pemBody(pem).substr(40) + " "},
        {"whole PEM file base64-encoded again", base64(pem)},
        {"SEC1 EC PRIVATE KEY block", TestKeys::sec1P256PrivateKeyPEM()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string token;
        ASSERT_NO_THROW(token = makeToken(c.text));
        EXPECT_EQ(test::verifyES256(token, TestKeys::p256PublicKeyPEM()), "");
    }
}

TEST(JWTGeneratorTest, RefusesUnusableKeysWithInvalidPEM) {
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"random text", "this is not a key at all"},
        {"base64 of random bytes", base64("0123456789abcdef0123456789abcdef")},
        {"P-384 key", TestKeys::p384PrivateKeyPEM()},
        {"P-384 body alone", pemBody(TestKeys::p384PrivateKeyPEM())},
        // Refused without asking for a passphrase.
        {"encrypted PKCS#8", TestKeys::encryptedP256PrivateKeyPEM()},
        {"encrypted PKCS#8 body alone", pemBody(TestKeys::encryptedP256PrivateKeyPEM())},
        {"public key only", TestKeys::p256PublicKeyPEM()},
        {"truncated body", pemBody(TestKeys::p256PrivateKeyPEM()).substr(0, 40)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            (void)makeToken(c.text);
            ADD_FAILURE() << "no error";
        } catch (const JWTError& e) {
            EXPECT_EQ(e.kind(), JWTError::Kind::InvalidPEM);
            EXPECT_STREQ(e.what(), "Private key PEM is invalid.");
        }
    }
}

TEST(JWTGeneratorTest, FailureLeavesNoStateBehind) {
    auto clock = std::make_shared<FixedClock>(kNow);
    JWTGenerator bad(QeltCredentials("K", "I", "garbage", "1"), clock);
    EXPECT_THROW((void)bad.token(), JWTError);
    EXPECT_THROW((void)bad.token(), JWTError);  // tries again from the start
    JWTGenerator good(TestKeys::credentials(), clock);
    EXPECT_EQ(test::verifyES256(good.token(), TestKeys::p256PublicKeyPEM()), "");
}

}  // namespace
}  // namespace qelt
