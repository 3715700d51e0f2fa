#pragma once
// Makes the ES256-signed bearer tokens (JWT) App Store Connect requires on
// every request. A token lives 20 minutes and is handed out again until 60
// seconds or less of it remain. Safe to call from several threads at once;
// each QeltClient owns its own generator, caches are never shared.

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/Clock.h"
#include "base/Errors.h"
#include "core/QeltCredentials.h"

#include <nlohmann/json.hpp>

typedef struct evp_pkey_st EVP_PKEY;

namespace qelt {

class JWTError : public QeltError {
public:
    enum class Kind {
        InvalidPEM,     // "Private key PEM is invalid."
        SigningFailed,  // "Failed to sign JWT."
    };
    explicit JWTError(Kind kind);
    [[nodiscard]] Kind kind() const noexcept { return m_kind; }
    friend bool operator==(const JWTError& a, const JWTError& b) noexcept { return a.m_kind == b.m_kind; }

private:
    Kind m_kind;
};

struct EvpPkeyDeleter {
    void operator()(EVP_PKEY* key) const noexcept;
};
using EvpPkeyPtr = std::unique_ptr<EVP_PKEY, EvpPkeyDeleter>;

class JWTGenerator final {
public:
    static constexpr std::chrono::seconds kLifetime{1200};
    static constexpr std::chrono::seconds kRenewMargin{60};
    static constexpr const char* kAudience = "appstoreconnect-v1";

    explicit JWTGenerator(QeltCredentials credentials, std::shared_ptr<const Clock> clock = systemClock());
    ~JWTGenerator();
    JWTGenerator(const JWTGenerator&) = delete;
    JWTGenerator& operator=(const JWTGenerator&) = delete;

    // The current token, made anew when none is cached or 60 s or less of it
    // remain. Throws JWTError::InvalidPEM when the key text holds no usable
    // P-256 private key (an encrypted key is refused, never prompted for).
    [[nodiscard]] std::string token();

    // The P-256 signing key of a .p8 text: a PEM file as downloaded (line
    // breaks lost or changed are fine), its base64 body alone, DER as base64,
    // or a whole PEM file base64-encoded once more. Throws JWTError::InvalidPEM.
    [[nodiscard]] static EvpPkeyPtr parsePrivateKey(std::string_view pem);

    // Compact JSON with members sorted by name, as base64url without padding.
    [[nodiscard]] static std::string base64urlJSON(const nlohmann::json& object);
    [[nodiscard]] static std::string base64url(std::string_view bytes);

private:
    QeltCredentials m_credentials;
    std::shared_ptr<const Clock> m_clock;
    std::mutex m_mutex;  // one caller at a time reads or replaces the cache
    std::optional<std::string> m_cachedToken;
    std::optional<Clock::TimePoint> m_cachedExpiry;
};

}  // namespace qelt
