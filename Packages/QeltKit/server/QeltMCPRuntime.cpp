/*
 * Takes the bytes of one JSON-RPC message and yields at most one reply. handle parses the bytes
 * and joins handleParsed, the entry for callers that already hold the JSON; from there dispatch
 * chooses by method name. Tool calls go on to callTool, which picks the warehouse under its lock,
 * so nothing here touches m_warehouse after construction. What a tool throws becomes an error
 * reply inside dispatch, while anything that escapes dispatch ends as no reply.
 */
#include "server/QeltMCPRuntime.h"

#include <exception>
#include <utility>

#include "base/EscapedText.h"
#include "core/QeltPaths.h"

namespace qelt {

using nlohmann::json;

namespace {

// Deepest nesting of arrays and objects in a JSON text, counting only
// brackets outside strings; stops counting once past `limit`.
bool nestingWithin(std::string_view text, std::size_t limit) {
    std::size_t depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            // A backslash covers exactly one following character: in "a\"[" the quote does not end
            // the string, so the bracket is not counted, while in "a\\" the second backslash
            // clears the flag and the last quote does end it.
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') inString = false;
            continue;
        }
        switch (c) {
        case '"': inString = true; break;
        case '[':
        case '{':
            // With a limit of 2, "[[" passes and the third bracket of "[[[" fails at once.
            if (++depth > limit) return false;
            break;
        case ']':
        case '}':
            // A stray closing bracket must not wrap the unsigned depth below zero. Unbalanced text
            // passes here and is left for the parser to refuse.
            if (depth > 0) --depth;
            break;
        default: break;
        }
    }
    return true;
}

// The -1 indent keeps the reply on one line, which the stdio transport needs because it ends each
// reply with a line feed.
std::string serialize(const json& value) {
    // Invalid UTF-8 cannot come from parsed input, but a stored text might
    // carry some: replace it rather than fail the reply.
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

json envelope(const std::optional<json>& id) {
    json reply = json::object();
    reply["jsonrpc"] = "2.0";
    if (id) reply["id"] = *id;
    return reply;
}

}  // namespace

// The other constructor delegates here with a pointer that owns nothing and a null opener, which
// warehouseForCall takes to mean that a replaced file cannot be reopened.
QeltMCPRuntime::QeltMCPRuntime(std::shared_ptr<Warehouse> warehouse, WarehouseOpener reopen,
                               std::optional<std::string> defaultAppId, std::shared_ptr<AppWaker> waker)
    : m_warehouse(std::move(warehouse)),
      m_reopen(std::move(reopen)),
      m_defaultAppId(std::move(defaultAppId)),
      m_waker(std::move(waker)) {}

// Not owned: the caller keeps the warehouse alive.
QeltMCPRuntime::QeltMCPRuntime(Warehouse& warehouse, std::optional<std::string> defaultAppId,
                               std::shared_ptr<AppWaker> waker)
    : QeltMCPRuntime(std::shared_ptr<Warehouse>(std::shared_ptr<Warehouse>(), &warehouse), nullptr,
                     std::move(defaultAppId), std::move(waker)) {}

std::optional<json> QeltMCPRuntime::parseMessage(std::string_view bytes) {
    // Checked before parsing, so overly deep input costs one scan and never builds a JSON tree.
    if (!nestingWithin(bytes, kMaxJsonDepth)) return std::nullopt;
    // The reader ends the text at a NUL byte and would answer the part before it.
    if (bytes.find('\0') != std::string_view::npos) return std::nullopt;
    // With exceptions off, bad text comes back as a discarded value. The text "null" is different:
    // it parses, and handleParsed then drops it as no object.
    json parsed = json::parse(bytes.begin(), bytes.end(), nullptr, /*allow_exceptions=*/false);
    if (parsed.is_discarded()) return std::nullopt;
    return parsed;
}

std::string QeltMCPRuntime::encodeResponse(const std::optional<json>& id, const json& result) {
    json reply = envelope(id);
    reply["result"] = result;
    return serialize(reply);
}

std::string QeltMCPRuntime::encodeError(const std::optional<json>& id, int code, const std::string& message) {
    json reply = envelope(id);
    reply["error"] = json{{"code", code}, {"message", message}};
    return serialize(reply);
}

std::optional<std::string> QeltMCPRuntime::handle(std::string_view message) noexcept {
    try {
        const auto parsed = parseMessage(message);
        if (!parsed) return std::nullopt;
        return handleParsed(*parsed);
    } catch (...) {
        // Only allocation failures can get here; nothing sensible to answer.
        return std::nullopt;
    }
}

std::optional<std::string> QeltMCPRuntime::handleParsed(const json& message) noexcept {
    try {
        if (!message.is_object()) return std::nullopt;
        return dispatch(message);
    } catch (...) {
        // Catches what escapes dispatch, such as a failure while encoding an error; leaving a
        // noexcept function by exception would end the process.
        return std::nullopt;
    }
}

std::optional<std::string> QeltMCPRuntime::dispatch(const json& message) {
    const auto methodIt = message.find("method");
    if (methodIt == message.end() || !methodIt->is_string()) return std::nullopt;
    const std::string& method = methodIt->get_ref<const std::string&>();

    std::optional<json> id;
    if (const auto idIt = message.find("id"); idIt != message.end()) id = *idIt;
    // A null id counts as a notification here, though id itself still holds the null for the
    // envelope. The flag holds back error replies.
    const bool isNotification = !id || id->is_null();

    if (method == "initialize") {
        json result = json::object();
        result["protocolVersion"] = kProtocolVersion;
        // A brace list of pairs led by strings becomes an object, so this reads {"tools":{}}.
        result["capabilities"] = json{{"tools", json::object()}};
        result["serverInfo"] = json{{"name", std::string(QeltPaths::mcpServerName)}, {"version", kServerVersion}};
        return encodeResponse(id, result);
    }
    // Must come before the fallback at the end, which would answer "Method not found" if the
    // message carried an id.
    if (method == "notifications/initialized" || method == "initialized") return std::nullopt;
    if (method == "tools/list") return encodeResponse(id, json{{"tools", toolsManifest()}});
    if (method == "ping") return encodeResponse(id, json::object());
    if (method == "tools/call") {
        const auto paramsIt = message.find("params");
        const json params = (paramsIt != message.end() && paramsIt->is_object()) ? *paramsIt : json::object();
        std::string name;
        if (const auto it = params.find("name"); it != params.end() && it->is_string()) name = it->get<std::string>();
        // Absent or null: no arguments. Any other type is the tool's error.
        json arguments = json::object();
        if (const auto it = params.find("arguments"); it != params.end() && !it->is_null()) arguments = *it;
        // Caught here, where the id is still at hand; one level up the failure would end in
        // silence.
        try {
            std::string text = callTool(name, arguments);
            json content = json::array({json{{"type", "text"}, {"text", std::move(text)}}});
            return encodeResponse(id, json{{"content", std::move(content)}});
        } catch (const std::exception& e) {
            if (isNotification) return std::nullopt;
            return encodeError(id, kServerError, e.what());
        } catch (...) {
            if (isNotification) return std::nullopt;
            return encodeError(id, kServerError, "The tool call failed.");
        }
    }
    if (isNotification) return std::nullopt;
    return encodeError(id, kMethodNotFound, "Method not found: " + qelt::escapedName(method));
}

}  // namespace qelt
