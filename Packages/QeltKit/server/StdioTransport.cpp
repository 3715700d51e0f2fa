#include "server/StdioTransport.h"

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

void StdioTransport::run(int inputFd, int outputFd) {
    StdioFramer framer(kMaxMessageBytes);
    std::vector<char> chunk(kReadChunk);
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
            auto reply = m_runtime.handle(*message);
            if (!reply) continue;
            reply->push_back('\n');
            if (!writeAll(outputFd, *reply)) return;  // the agent closed our output
        }
    }
}

}  // namespace qelt
