#pragma once
// Failures of the App Store Connect client: every non-2xx answer, an address
// that cannot be formed, and a JSON answer that is not an object. Each value
// carries the user-facing description (what()), an optional fix hint and the
// HTTP status where there is one. The sync jobs show description and hint in
// a source's status row; onboarding classifies failures by kind and status.

#include <optional>
#include <string>

#include "base/Errors.h"

namespace qelt {

class QeltAPIError : public QeltError {
public:
    enum class Kind {
        Http,         // any other non-2xx status: status, detail, body
        Forbidden,    // 403
        NotFound,     // 404: report not published (yet) or no events that day
        Gone,         // 410: report no longer kept
        RateLimited,  // 429 once the retries are spent
        Decoding,     // a 2xx JSON answer that is not an object
        InvalidURL,   // no address could be formed
    };

    static QeltAPIError http(int status, std::string detail, std::string body);
    static QeltAPIError forbidden(std::string detail);
    static QeltAPIError notFound(std::string detail);
    static QeltAPIError gone(std::string detail);
    static QeltAPIError rateLimited(std::optional<double> retryAfterSeconds = std::nullopt);
    static QeltAPIError decoding(std::string message);
    static QeltAPIError invalidURL();

    [[nodiscard]] Kind kind() const noexcept { return m_kind; }
    // The user-facing text; the same as what().
    [[nodiscard]] std::string errorDescription() const { return what(); }
    [[nodiscard]] const std::optional<std::string>& fixHint() const noexcept { return m_fixHint; }
    [[nodiscard]] std::optional<int> statusCode() const noexcept { return m_statusCode; }
    // The detail text of Http/Forbidden/NotFound/Gone, the message of Decoding; empty otherwise.
    [[nodiscard]] const std::string& detail() const noexcept { return m_detail; }
    // The response body as text (Http only; empty otherwise).
    [[nodiscard]] const std::string& body() const noexcept { return m_body; }
    [[nodiscard]] std::optional<double> retryAfter() const noexcept { return m_retryAfter; }

private:
    QeltAPIError(Kind kind, std::string description, std::optional<std::string> fixHint,
                 std::optional<int> statusCode, std::string detail, std::string body = {},
                 std::optional<double> retryAfter = std::nullopt);

    Kind m_kind;
    std::optional<std::string> m_fixHint;
    std::optional<int> m_statusCode;
    std::string m_detail;
    std::string m_body;
    std::optional<double> m_retryAfter;
};

}  // namespace qelt
