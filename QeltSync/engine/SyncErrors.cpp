/*
 * Sorts caught errors by their dynamic type into status-row text, an HTTP status or a yes/no
 * answer. The exception_ptr overloads rethrow to obtain a reference, then hand over to the
 * std::exception overloads, so each rule stands in one place.
 */
#include "engine/SyncErrors.h"

#include "core/HttpTransport.h"
#include "core/QeltAPIError.h"

namespace qelt {

FailureText describeFailure(const std::exception& error) {
    if (const auto* api = dynamic_cast<const QeltAPIError*>(&error)) {
        return {api->errorDescription(), api->fixHint()};
    }
    return {error.what(), std::nullopt};
}

FailureText describeFailure(std::exception_ptr error) {
    const FailureText unknown{"Unknown error.", std::nullopt};
    try {
        // Rethrowing a null pointer is undefined, so null takes the unknown text instead.
        if (error) std::rethrow_exception(error);
        return unknown;
    } catch (const std::exception& e) {
        return describeFailure(e);
    } catch (...) {
        return unknown;
    }
}

bool isCancellation(const std::exception& error) {
    return dynamic_cast<const SyncCancelledError*>(&error) != nullptr ||
           dynamic_cast<const CancellationError*>(&error) != nullptr;
}

bool isCancellation(std::exception_ptr error) {
    try {
        // Null, or a thrown type outside std::exception such as ProcessEndedForTest, ends at the
        // final false.
        if (error) std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return isCancellation(e);
    } catch (...) {
    }
    return false;
}

std::optional<int> httpStatusOf(const std::exception& error) {
    const auto* api = dynamic_cast<const QeltAPIError*>(&error);
    if (!api) return std::nullopt;
    switch (api->kind()) {
    case QeltAPIError::Kind::Forbidden: return 403;
    case QeltAPIError::Kind::NotFound: return 404;
    case QeltAPIError::Kind::Gone: return 410;
    case QeltAPIError::Kind::RateLimited: return 429;
    // Http with status 404 therefore satisfies isNotFound just as NotFound does.
    case QeltAPIError::Kind::Http: return api->statusCode();
    default: return std::nullopt;
    }
}

// An empty optional never equals a number, so errors without a status give false.
bool isNotFound(const std::exception& error) { return httpStatusOf(error) == 404; }

bool isGone(const std::exception& error) { return httpStatusOf(error) == 410; }

std::string appResourcePath(const std::string& appId, std::string_view relation) {
    // Dot segments can resolve upwards: "v1/apps/../x" would name "v1/x".
    if (appId.empty() || appId.find('/') != std::string::npos || appId == "." || appId == "..") {
        throw InvalidAppIdError(appId);
    }
    return "v1/apps/" + appId + "/" + std::string(relation);
}

}  // namespace qelt
