#pragma once
// The entry of qelt-mcp: reads the command line, opens the warehouse at its
// standard location with the same key as the desktop app, picks the default
// app and serves MCP over standard input and output, or over HTTP with
// "--http".

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/QeltPaths.h"

namespace qelt {

struct QeltMCPCommandLine {
    bool http = false;
    std::uint16_t port = QeltPaths::mcpHTTPPort;
    // Set when the line cannot be served as asked (a "--port" without a
    // readable value); the program then prints it and exits with status 2.
    std::optional<std::string> error;
};

namespace QeltMCPMain {

// `arguments` holds every argument, the program path first. Flags are whole,
// case-sensitive arguments: "--http" anywhere selects HTTP; only the first
// "--port" counts, and its value (the next argument) must be an unsigned
// 16-bit decimal number with an optional sign (a minus only for zero). Without
// "--port" the port is QeltPaths::mcpHTTPPort; a "--port" with a missing,
// empty, unreadable or out-of-range value sets `error` (naming the value)
// instead of quietly serving on another port than the one asked for.
[[nodiscard]] QeltMCPCommandLine parseCommandLine(const std::vector<std::string>& arguments);

// Runs the server; returns the process's exit status (0 at the end of
// standard input; 2, after one line on standard error, for a bad command
// line; 1, after one line, when the warehouse or the listener cannot be
// opened). HTTP mode serves until SIGTERM, SIGINT or SIGHUP (one not ignored
// at start) and returns 0 once its connections and the warehouse are closed.
int main(int argc, char** argv);

}  // namespace QeltMCPMain
}  // namespace qelt
