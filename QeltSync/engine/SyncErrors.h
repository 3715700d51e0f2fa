#pragma once
// The failures the sync jobs meet and how a status row tells them: the
// description and fix hint of any error, the HTTP status behind an App Store
// Connect error, and the errors the engine raises itself.

#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "base/Errors.h"

namespace qelt {

// A stop request from SyncEngine::requestStop() reached a job.
class SyncCancelledError : public QeltError {
public:
    SyncCancelledError() : QeltError("Sync cancelled.") {}
};

// True for the errors a stop request ends a job's work with: the engine's
// SyncCancelledError and the client's cancelled request. Only together with
// the engine's stop request does such an error mean the job was stopped.
[[nodiscard]] bool isCancellation(const std::exception& error);
[[nodiscard]] bool isCancellation(std::exception_ptr error);

// Thrown by SyncEngine::checkPageStoredProbe (tests only): the job leaves at
// once without a closing write, as if its process had been killed. Not a
// std::exception, and a job lets no failure path handle it.
struct ProcessEndedForTest {};

// An app id that cannot name one App Store Connect resource (empty, or holding
// a "/" that would address another path with the user's token).
class InvalidAppIdError : public QeltError {
public:
    explicit InvalidAppIdError(const std::string& appId) : QeltError("Invalid app id: \"" + appId + "\".") {}
};
// "v1/apps/<appId>/<relation>" for the client. Throws InvalidAppIdError. App
// ids reach the engine from queued sync requests too, which qelt-mcp writes
// on an AI agent's behalf, so they are checked before they become a path.
[[nodiscard]] std::string appResourcePath(const std::string& appId, std::string_view relation);

// A failure as the status row shows it.
struct FailureText {
    std::string message;
    std::optional<std::string> fixHint;
};
// The error's user-facing description and, for App Store Connect errors, its
// fix hint. Works for any exception.
[[nodiscard]] FailureText describeFailure(const std::exception& error);
[[nodiscard]] FailureText describeFailure(std::exception_ptr error);
// The HTTP status of an App Store Connect error (403, 404, 410, 429 or the
// status of a plain HTTP failure), none for any other error.
[[nodiscard]] std::optional<int> httpStatusOf(const std::exception& error);
// True for "not found": QeltAPIError notFound or HTTP 404.
[[nodiscard]] bool isNotFound(const std::exception& error);
// True for "gone": QeltAPIError gone or HTTP 410.
[[nodiscard]] bool isGone(const std::exception& error);

// The vendor-number error of the daily and finance reports, and its fix hint.
inline constexpr std::string_view kVendorNumberMissing = "Vendor number is required.";
inline constexpr std::string_view kVendorNumberHint = "Find it under Payments and Financial Reports in App Store Connect.";

}  // namespace qelt
