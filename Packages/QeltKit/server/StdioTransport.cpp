// MCP over standard input and output: the read loop. The input framing is
// StdioFramer's; output is one JSON text per line, whatever framing the
// request used. The format is written down in docs/stdio-framing.md.

#include <cerrno>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <poll.h>
#include <unistd.h>

#include "server/QeltMCPRuntime.h"
#include "server/StdioFramer.h"

namespace qelt {
namespace {

// Writes all of `bytes`; false when the reader has gone.
bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                // A non-blocking descriptor from our parent: wait for room.
                pollfd p{fd, POLLOUT, 0};
                ::poll(&p, 1, -1);
                continue;
            }
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

std::optional<std::string> QeltMCPRuntime::extractMessage(std::string& buffer) {
    return StdioFramer::extract(buffer);
}

void QeltMCPRuntime::run(int inputFd, int outputFd) {
    StdioFramer framer(kMaxStdioMessageBytes);
    std::vector<char> chunk(kStdioReadChunk);
    for (;;) {
        const ssize_t n = ::read(inputFd, chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{inputFd, POLLIN, 0};
            ::poll(&p, 1, -1);
            continue;
        }
        if (n <= 0) return;  // end of input, or an error that ends it alike
        framer.append(std::string_view(chunk.data(), static_cast<std::size_t>(n)));
        while (auto message = framer.next()) {
            auto reply = handle(*message);
            if (!reply) continue;
            reply->push_back('\n');
            if (!writeAll(outputFd, *reply)) return;  // the agent closed our output
        }
    }
}

}  // namespace qelt
