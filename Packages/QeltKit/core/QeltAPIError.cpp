#include "core/QeltAPIError.h"

#include <utility>

namespace qelt {

namespace {
constexpr const char* kUnauthorizedHint =
    "Re-check Issuer ID, Key ID, and .p8 from the same Team key row. Confirm Access is Admin — not "
    "Developer or App Manager.";
constexpr const char* kForbiddenHint =
    "Under Access, choose Admin — not Developer or App Manager. Generate a new Team key, then replace "
    "the Key ID and .p8 in Korvani. The Issuer ID stays the same.";
constexpr const char* kNotFoundHint =
    "Report may not exist for that day (no events), or is not published yet (~8am PT).";
constexpr const char* kGoneHint = "Daily sales reports are only retained for 365 days.";
}  // namespace

QeltAPIError::QeltAPIError(Kind kind, std::string description, std::optional<std::string> fixHint,
                           std::optional<int> statusCode, std::string detail, std::string body,
                           std::optional<double> retryAfter)
    : QeltError(description),
      m_kind(kind),
      m_fixHint(std::move(fixHint)),
      m_statusCode(statusCode),
      m_detail(std::move(detail)),
      m_body(std::move(body)),
      m_retryAfter(retryAfter) {}

QeltAPIError QeltAPIError::http(int status, std::string detail, std::string body) {
    std::optional<std::string> hint;
    if (status == 401) hint = kUnauthorizedHint;
    std::string description = "HTTP " + std::to_string(status) + ": " + detail;
    return {Kind::Http, std::move(description), std::move(hint), status, std::move(detail), std::move(body)};
}

QeltAPIError QeltAPIError::forbidden(std::string detail) {
    std::string description = "Forbidden: " + detail +
                              ". Developer and App Manager keys are too limited — use an Admin Team key for "
                              "analytics, sales, and finance.";
    return {Kind::Forbidden, std::move(description), std::string(kForbiddenHint), 403, std::move(detail)};
}

QeltAPIError QeltAPIError::notFound(std::string detail) {
    return {Kind::NotFound, "Not found: " + detail, std::string(kNotFoundHint), 404, std::move(detail)};
}

QeltAPIError QeltAPIError::gone(std::string detail) {
    return {Kind::Gone, "Gone: " + detail, std::string(kGoneHint), 410, std::move(detail)};
}

QeltAPIError QeltAPIError::rateLimited(std::optional<double> retryAfterSeconds) {
    return {Kind::RateLimited, "Rate limited by App Store Connect. Retrying…", std::nullopt, 429, {}, {},
            retryAfterSeconds};
}

QeltAPIError QeltAPIError::decoding(std::string message) {
    return {Kind::Decoding, "Decoding error: " + message, std::nullopt, std::nullopt, std::move(message)};
}

QeltAPIError QeltAPIError::invalidURL() {
    return {Kind::InvalidURL, "Invalid URL", std::nullopt, std::nullopt, {}};
}

}  // namespace qelt
