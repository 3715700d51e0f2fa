#include "core/JWTGenerator.h"

#include "base/Utf8.h"

#include <array>
#include <cstring>
#include <utility>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

namespace qelt {

namespace {

constexpr std::string_view kBeginWords = "BEGIN PRIVATE KEY";
constexpr std::string_view kBeginLine = "-----BEGIN PRIVATE KEY-----";
constexpr std::string_view kEndLine = "-----END PRIVATE KEY-----";

struct BioDeleter {
    void operator()(BIO* b) const noexcept { BIO_free(b); }
};
struct MdCtxDeleter {
    void operator()(EVP_MD_CTX* c) const noexcept { EVP_MD_CTX_free(c); }
};
struct EcdsaSigDeleter {
    void operator()(ECDSA_SIG* s) const noexcept { ECDSA_SIG_free(s); }
};
struct Pkcs8Deleter {
    void operator()(PKCS8_PRIV_KEY_INFO* p) const noexcept { PKCS8_PRIV_KEY_INFO_free(p); }
};

// Refuses every passphrase request: an encrypted key is an unusable key here,
// and nothing may ever wait on a prompt.
int refusePassphrase(char*, int, int, void*) { return -1; }

// A usable key is an EC key on P-256 that holds its private part.
bool isP256PrivateKey(EVP_PKEY* key) {
    if (key == nullptr || EVP_PKEY_get_base_id(key) != EVP_PKEY_EC) return false;
    std::array<char, 64> group{};
    std::size_t len = 0;
    if (EVP_PKEY_get_group_name(key, group.data(), group.size(), &len) != 1) return false;
    const std::string_view name(group.data(), len);
    if (name != "prime256v1" && name != "P-256" && name != "secp256r1") return false;
    BIGNUM* priv = nullptr;
    if (EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_PRIV_KEY, &priv) != 1 || priv == nullptr) return false;
    BN_clear_free(priv);
    return true;
}

EvpPkeyPtr readPEM(std::string_view text) {
    // No PEM block without its dashes; setting up OpenSSL's decoders costs
    // far more than this look.
    if (text.find("-----BEGIN") == std::string_view::npos) return nullptr;
    std::unique_ptr<BIO, BioDeleter> bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
    if (!bio) return nullptr;
    EvpPkeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, refusePassphrase, nullptr));
    if (!isP256PrivateKey(key.get())) return nullptr;
    return key;
}

// Strict standard base64: only the alphabet, then at most two "=" at the end,
// total length a multiple of four.
bool decodeBase64Strict(std::string_view text, std::string& out) {
    if (text.empty() || text.size() % 4 != 0) return false;
    std::size_t pad = 0;
    while (pad < 2 && pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
    for (std::size_t i = 0; i < text.size() - pad; ++i) {
        const char c = text[i];
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                        c == '/';
        if (!ok) return false;
    }
    std::string buffer(text.size() / 4 * 3, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(buffer.data()),
                                  reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (n < 0) return false;
    buffer.resize(static_cast<std::size_t>(n) - pad);
    out = std::move(buffer);
    return true;
}

void eraseAll(std::string& s, std::string_view what) {
    for (std::size_t pos = s.find(what); pos != std::string::npos; pos = s.find(what, pos)) s.erase(pos, what.size());
}

EvpPkeyPtr readDER(const std::string& der) {
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    std::unique_ptr<PKCS8_PRIV_KEY_INFO, Pkcs8Deleter> info(
        d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(der.size())));
    if (!info) return nullptr;
    EvpPkeyPtr key(EVP_PKCS82PKEY(info.get()));
    if (!isP256PrivateKey(key.get())) return nullptr;
    return key;
}

EvpPkeyPtr parseKey(std::string_view text, bool mayUnwrap) {
    if (EvpPkeyPtr key = readPEM(text)) return key;

    std::string stripped(text);
    eraseAll(stripped, kBeginLine);
    eraseAll(stripped, kEndLine);
    std::erase_if(stripped, [](char c) { return c == '\r' || c == '\n' || c == ' '; });

    std::string bytes;
    // A whole PEM file that was base64-encoded once more.
    if (mayUnwrap && text.find(kBeginWords) == std::string_view::npos && decodeBase64Strict(stripped, bytes) &&
        utf8::isValid(bytes) && bytes.find(kBeginWords) != std::string::npos) {
        return parseKey(bytes, false);
    }
    if (!decodeBase64Strict(stripped, bytes)) throw JWTError(JWTError::Kind::InvalidPEM);
    EvpPkeyPtr key = readDER(bytes);
    OPENSSL_cleanse(bytes.data(), bytes.size());
    if (!key) throw JWTError(JWTError::Kind::InvalidPEM);
    return key;
}

std::string sign(EVP_PKEY* key, std::string_view message) {
    std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key) != 1) {
        throw JWTError(JWTError::Kind::SigningFailed);
    }
    std::size_t len = 0;
    if (EVP_DigestSign(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(message.data()),
                       message.size()) != 1) {
        throw JWTError(JWTError::Kind::SigningFailed);
    }
    std::string der(len, '\0');
    if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(der.data()), &len,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1) {
        throw JWTError(JWTError::Kind::SigningFailed);
    }
    // JWS wants the raw pair r || s, each 32 bytes big-endian, not DER.
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    std::unique_ptr<ECDSA_SIG, EcdsaSigDeleter> sig(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(len)));
    if (!sig) throw JWTError(JWTError::Kind::SigningFailed);
    std::string raw(64, '\0');
    auto* out = reinterpret_cast<unsigned char*>(raw.data());
    if (BN_bn2binpad(ECDSA_SIG_get0_r(sig.get()), out, 32) != 32 ||
        BN_bn2binpad(ECDSA_SIG_get0_s(sig.get()), out + 32, 32) != 32) {
        throw JWTError(JWTError::Kind::SigningFailed);
    }
    return raw;
}

}  // namespace

JWTError::JWTError(Kind kind)
    : QeltError(kind == Kind::InvalidPEM ? "Private key PEM is invalid." : "Failed to sign JWT."), m_kind(kind) {}

void EvpPkeyDeleter::operator()(EVP_PKEY* key) const noexcept { EVP_PKEY_free(key); }

JWTGenerator::JWTGenerator(QeltCredentials credentials, std::shared_ptr<const Clock> clock)
    : m_credentials(std::move(credentials)), m_clock(clock ? std::move(clock) : systemClock()) {}

JWTGenerator::~JWTGenerator() { OPENSSL_cleanse(m_credentials.privateKeyPEM.data(), m_credentials.privateKeyPEM.size()); }

EvpPkeyPtr JWTGenerator::parsePrivateKey(std::string_view pem) { return parseKey(pem, true); }

std::string JWTGenerator::base64url(std::string_view bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    for (char& c : out) {
        if (c == '+') c = '-';
        else if (c == '/') c = '_';
    }
    while (!out.empty() && out.back() == '=') out.pop_back();
    return out;
}

std::string JWTGenerator::base64urlJSON(const nlohmann::json& object) {
    // nlohmann's object keeps its members sorted by name; compact output.
    return base64url(object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

std::string JWTGenerator::token() {
    std::lock_guard lock(m_mutex);
    const Clock::TimePoint now = m_clock->now();
    if (m_cachedToken && m_cachedExpiry && *m_cachedExpiry - now > kRenewMargin) return *m_cachedToken;

    const auto iat = std::chrono::floor<std::chrono::seconds>(now.time_since_epoch()).count();
    const auto exp = iat + kLifetime.count();
    const nlohmann::json header = {{"alg", "ES256"}, {"kid", m_credentials.keyID}, {"typ", "JWT"}};
    const nlohmann::json claims = {
        {"iss", m_credentials.issuerID}, {"iat", iat}, {"exp", exp}, {"aud", kAudience}};
    const std::string signingInput = base64urlJSON(header) + "." + base64urlJSON(claims);

    const EvpPkeyPtr key = parsePrivateKey(m_credentials.privateKeyPEM);
    std::string token = signingInput + "." + base64url(sign(key.get(), signingInput));

    m_cachedToken = token;
    m_cachedExpiry = Clock::TimePoint(std::chrono::seconds(exp));
    return token;
}

}  // namespace qelt
