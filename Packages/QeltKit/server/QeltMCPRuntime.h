#pragma once
// The MCP server proper: one JSON-RPC 2.0 message in, at most one reply out.
// It answers the handshake, the tool list and pings itself, runs tool calls
// against the warehouse, and turns every failure into a JSON-RPC error. It
// knows nothing of framing: the stdio and HTTP transports hand it whole
// messages.
//
// Thread contract: one runtime per process (the main thread calls it over
// stdio, the HTTP transport's io thread over HTTP). Its warehouse calls are
// serialised by the warehouse itself. The warehouse it answers from is
// swapped under a lock when its file is replaced at its path; a call in
// flight keeps the one it started with, so calls may come from any thread.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/Errors.h"

namespace qelt {

class Warehouse;

// Wakes the desktop app so it picks up a queued sync request. Injectable so
// tests can count wakes; a failure to wake is never an error for the agent.
class AppWaker {
public:
    virtual ~AppWaker() = default;
    virtual void wakeApp() noexcept = 0;
};

// Starts the Korvani executable beside the running program (the install
// tree), else the one found on PATH, detached and without a window of its
// own; does nothing when there is none.
[[nodiscard]] std::shared_ptr<AppWaker> makeDesktopAppWaker();

// A number argument whose whole part lies outside the signed 64-bit range.
class ArgumentRangeError : public QeltError {
public:
    using QeltError::QeltError;
};

// An argument of the wrong JSON type, or ratings whose bounds cross; the text
// names the argument and what it must be.
class ArgumentTypeError : public QeltError {
public:
    using QeltError::QeltError;
};

// An app id that is neither tracked nor found in any synced data; the text
// names the tracked apps.
class UnknownAppError : public QeltError {
public:
    using QeltError::QeltError;
};

// The warehouse file was deleted at its path while the server ran, or was
// replaced by one that cannot be opened; the text says what to do.
class WarehouseUnavailableError : public QeltError {
public:
    using QeltError::QeltError;
};

class QeltMCPRuntime final {
public:
    static constexpr int kMethodNotFound = -32601;
    static constexpr int kServerError = -32000;
    static constexpr const char* kProtocolVersion = "2024-11-05";
    static constexpr const char* kServerVersion = "1.0.0";
    static constexpr int kDefaultPeriodDays = 30;
    static constexpr int kMaxPeriodDays = 365;
    static constexpr int kReviewSampleLimit = 25;
    // Deeper JSON than this is refused unparsed; MCP messages are shallow.
    static constexpr std::size_t kMaxJsonDepth = 128;

    // Opens the warehouse file now at a path (with the key looked up again).
    using WarehouseOpener = std::function<std::unique_ptr<Warehouse>(const std::filesystem::path&)>;

    // Before each tool call the warehouse's file is looked at: a file
    // replaced at its path (a reset made a new one) is opened with `reopen`
    // and answers that call and the later ones; a file gone from its path
    // fails the call with WarehouseUnavailableError. `defaultAppId` is the
    // last fallback for calls that name no app.
    QeltMCPRuntime(std::shared_ptr<Warehouse> warehouse, WarehouseOpener reopen,
                   std::optional<std::string> defaultAppId, std::shared_ptr<AppWaker> waker = makeDesktopAppWaker());
    // The same without reopening: a replaced file fails each call, asking
    // for a restart. `warehouse` must outlive the runtime.
    QeltMCPRuntime(Warehouse& warehouse, std::optional<std::string> defaultAppId,
                   std::shared_ptr<AppWaker> waker = makeDesktopAppWaker());
    QeltMCPRuntime(const QeltMCPRuntime&) = delete;
    QeltMCPRuntime& operator=(const QeltMCPRuntime&) = delete;

    // One message's bytes in; the reply's bytes (compact JSON) or none when
    // nothing is to be sent. Never throws.
    [[nodiscard]] std::optional<std::string> handle(std::string_view message) noexcept;
    // The same for a message already read as JSON (the HTTP transport reads
    // it first to decide its status).
    [[nodiscard]] std::optional<std::string> handleParsed(const nlohmann::json& message) noexcept;

    // Reply envelopes; the id is copied unchanged (null included) and left
    // out when absent.
    [[nodiscard]] static std::string encodeResponse(const std::optional<nlohmann::json>& id,
                                                    const nlohmann::json& result);
    [[nodiscard]] static std::string encodeError(const std::optional<nlohmann::json>& id, int code,
                                                 const std::string& message);

    // The tool table.
    [[nodiscard]] static nlohmann::json prop(std::string_view type,
                                             std::optional<std::string_view> description = std::nullopt);
    [[nodiscard]] static nlohmann::json tool(std::string_view name, std::string_view description,
                                             nlohmann::json properties);
    [[nodiscard]] static nlohmann::json toolsManifest();

    // Runs one tool and returns its result as pretty-printed, key-sorted JSON
    // text. Throws BrantwellError 1 (no app), 2 (unknown tool),
    // ArgumentRangeError, ArgumentTypeError, UnknownAppError,
    // WarehouseUnavailableError, and the warehouse's and queries' errors.
    [[nodiscard]] std::string callTool(const std::string& name, const nlohmann::json& arguments);
    // The app a call is about. A given `appId` (a text, or a whole number
    // taken as its decimal text) must be tracked or have synced data, else
    // UnknownAppError; any other type is an ArgumentTypeError. Only when
    // `appId` is absent: the first tracked app (read afresh), else the
    // default app, else BrantwellError 1.
    [[nodiscard]] std::string resolveAppId(const nlohmann::json& arguments);


    // Parses one message: none for bytes that are not one whole JSON text (a
    // NUL byte anywhere included), invalid UTF-8 or nested deeper than
    // kMaxJsonDepth.
    [[nodiscard]] static std::optional<nlohmann::json> parseMessage(std::string_view bytes);

private:
    [[nodiscard]] std::optional<std::string> dispatch(const nlohmann::json& message);
    // The warehouse to answer one call from, reopened first when its file
    // was replaced. Throws WarehouseUnavailableError.
    [[nodiscard]] std::shared_ptr<Warehouse> warehouseForCall();
    [[nodiscard]] std::string runTool(Warehouse& warehouse, const std::string& name, const nlohmann::json& arguments);
    // resolveAppId(arguments) in the warehouse of one call.
    [[nodiscard]] std::string resolveAppId(Warehouse& warehouse, const nlohmann::json& arguments);

    std::mutex m_warehouseMutex;  // guards m_warehouse (the pointer, not the warehouse)
    std::shared_ptr<Warehouse> m_warehouse;
    WarehouseOpener m_reopen;
    std::optional<std::string> m_defaultAppId;
    std::shared_ptr<AppWaker> m_waker;
};

}  // namespace qelt
