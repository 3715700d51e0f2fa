#pragma once
// Cuts messages out of the byte stream an agent writes to our standard
// input. Two framings, chosen from the front of what is buffered: one JSON
// text per line, or a header block with "Content-Length" and that many
// bytes. Blank lines between messages are skipped. The result depends only
// on the bytes, never on how they were split into reads. The wire format is
// described in docs/stdio-framing.md.
//
// Plain bytes in, messages out: no descriptors, no runtime.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qelt {

class StdioFramer {
public:
    // A message larger than `maxMessageBytes` (a line, a header block or a
    // declared body) is skipped without being kept in memory.
    explicit StdioFramer(std::size_t maxMessageBytes) : m_limit(maxMessageBytes) {}

    void append(std::string_view bytes);
    // The next complete message, or none until more bytes arrive.
    [[nodiscard]] std::optional<std::string> next();

    // The same framing without a size bound, on a caller's buffer: takes one
    // message from its front (dropping blank lines and unusable header blocks
    // before it), or returns none and leaves an incomplete message in place.
    [[nodiscard]] static std::optional<std::string> extract(std::string& buffer);

private:
    std::size_t m_limit;
    std::string m_buffer;
    std::size_t m_pos = 0;       // bytes of m_buffer already taken
    std::size_t m_skipBody = 0;  // bytes of an oversized body still to drop
    bool m_skipLine = false;     // dropping an oversized line through its line feed
};

}  // namespace qelt
