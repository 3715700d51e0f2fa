#pragma once
// MCP over standard input and output: reads the agent's bytes, cuts them into
// messages with StdioFramer, hands each to the runtime and writes each reply
// as one JSON text per line, whatever framing the request used. The format
// is written down in docs/stdio-framing.md.

#include <cstddef>

namespace qelt {

class QeltMCPRuntime;

class StdioTransport final {
public:
    // A message larger than this is dropped unread.
    static constexpr std::size_t kMaxMessageBytes = 8 * 1024 * 1024;
    static constexpr std::size_t kReadChunk = 65536;

    // `runtime` must outlive the transport.
    explicit StdioTransport(QeltMCPRuntime& runtime) : m_runtime(runtime) {}

    // Serves over a pair of descriptors (standard input and the protocol's
    // standard output) until the input ends or the output is gone. Reports
    // no failure: either end going away simply ends the run.
    void run(int inputFd, int outputFd);

private:
    QeltMCPRuntime& m_runtime;
};

}  // namespace qelt
