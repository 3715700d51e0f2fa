#pragma once
// What agent configuration says to the user: the confirmations shown after a
// writer succeeds and the descriptions of its errors. UTF-8; "\u2192" is the
// arrow the confirmations use.

#include <string>
#include <string_view>

namespace korvani::AgentConfigTexts {

// Confirmations. `url` is the local MCP endpoint, `name` the server entry's name.
[[nodiscard]] inline std::string addedToCursor(std::string_view url, std::string_view name) {
    return "Cursor \u2192 " + std::string(url) + ". Toggle " + std::string(name) + " off/on in Settings \u2192 MCP.";
}
[[nodiscard]] inline std::string addedToVSCode(std::string_view url, std::string_view name) {
    return "VS Code \u2192 " + std::string(url) + ". Reload the window and trust " + std::string(name) +
           " if prompted.";
}
inline constexpr std::string_view addedToClaudeDesktop = "Claude Desktop config updated. Restart Claude Desktop.";
inline constexpr std::string_view addedToClaudeCode = "Added to Claude Code.";

// The `claude` command cannot be found: the add command for the user to run.
[[nodiscard]] inline std::string claudeCodeNotFound(std::string_view addCommand) {
    return "Claude Code CLI not found. Run:\n" + std::string(addCommand);
}
// The `claude` command did not finish in time (seconds).
[[nodiscard]] inline std::string claudeCodeTimedOut(long long seconds, std::string_view addCommand) {
    return "Claude Code did not answer within " + std::to_string(seconds) + (seconds == 1 ? " second" : " seconds") +
           ". Run:\n" + std::string(addCommand);
}

// A configuration file that cannot be read, parsed, backed up or written.
// `reason` is the system's own words ("Permission denied").
[[nodiscard]] inline std::string cannotRead(std::string_view path, std::string_view reason) {
    return "Could not read " + std::string(path) + ": " + std::string(reason) + ".";
}
inline constexpr std::string_view notARegularFile = "not a regular file";
[[nodiscard]] inline std::string tooLarge(std::string_view path) {
    return "Could not read " + std::string(path) + ": the file is too large for an MCP configuration.";
}
[[nodiscard]] inline std::string notJSON(std::string_view path, std::string_view detail) {
    return "Could not read " + std::string(path) + ": it is not valid JSON (" + std::string(detail) +
           "). Fix or move the file, then try again.";
}
// VS Code reads comments and trailing commas; a rewrite would drop the
// comments, so the user is given the member to add by hand. `member` is the
// entry as JSON text ("korvani": {...}), `key` the server map it belongs in.
[[nodiscard]] inline std::string hasComments(std::string_view path, std::string_view key, std::string_view member) {
    return "Could not update " + std::string(path) +
           ": it holds comments or trailing commas, which rewriting it would lose. Add this entry to its \"" +
           std::string(key) + "\" object by hand:\n" + std::string(member);
}
[[nodiscard]] inline std::string duplicateMember(std::string_view path, std::string_view name) {
    return "Could not update " + std::string(path) + ": the member \"" + std::string(name) +
           "\" appears twice in one object, and rewriting it would keep only the last. Remove one of them, then "
           "try again.";
}
[[nodiscard]] inline std::string readOnly(std::string_view path) {
    return "Could not update " + std::string(path) +
           ": you do not have permission to change it. Make it writable, then try again.";
}
[[nodiscard]] inline std::string busy(std::string_view path) {
    return "Could not update " + std::string(path) + ": another program is changing it. Try again in a moment.";
}
[[nodiscard]] inline std::string numberTooLarge(std::string_view path) {
    return "Could not update " + std::string(path) +
           ": it holds a whole number too large to keep exactly. Edit the number, then try again.";
}
[[nodiscard]] inline std::string cannotBackUp(std::string_view path, std::string_view reason) {
    return "Could not make the backup " + std::string(path) + ": " + std::string(reason) + ".";
}
[[nodiscard]] inline std::string cannotEncode(std::string_view path, std::string_view detail) {
    return "Could not write " + std::string(path) + ": " + std::string(detail) + ".";
}
[[nodiscard]] inline std::string cannotCreateFolder(std::string_view path, std::string_view reason) {
    return "Could not create the folder " + std::string(path) + ": " + std::string(reason) + ".";
}
[[nodiscard]] inline std::string cannotWrite(std::string_view path, std::string_view reason) {
    return "Could not write " + std::string(path) + ": " + std::string(reason) + ".";
}

}  // namespace korvani::AgentConfigTexts
