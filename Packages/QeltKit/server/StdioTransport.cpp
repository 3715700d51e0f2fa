// MCP over standard input and output. Input framing: one JSON text per line,
// or a header block with "Content-Length" and that many bytes. Output: one
// JSON text per line, whatever framing the request used. The format is
// written down in docs/stdio-framing.md.

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <poll.h>
#include <unistd.h>

#include "server/QeltMCPRuntime.h"
#include "server/Utf8.h"

namespace qelt {
namespace {

constexpr std::string_view kHeaderEnd = "\r\n\r\n";

// Whether a prefix of the buffer reads as UTF-8, a character cut off at its
// end allowed (the rest of it has not arrived yet).
bool prefixDecodes(std::string_view bytes) {
    if (utf8::isValid(bytes)) return true;
    // Allow a character cut at the end of the prefix.
    for (std::size_t cut = 1; cut <= 3 && cut < bytes.size(); ++cut) {
        if (utf8::isValid(bytes.substr(0, bytes.size() - cut))) return true;
    }
    return false;
}

std::string lowered(std::string_view s) {
    std::string out(s);
    for (auto& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

bool isWhite(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// A decimal integer with an optional sign and nothing else; none when it
// does not read or does not fit.
std::optional<long long> readInteger(std::string_view s) {
    if (s.empty()) return std::nullopt;
    bool negative = false;
    if (s.front() == '+' || s.front() == '-') {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return std::nullopt;
    unsigned long long value = 0;
    for (const char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        if (value > (static_cast<unsigned long long>(LLONG_MAX) - static_cast<unsigned>(c - '0')) / 10)
            return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return negative ? -static_cast<long long>(value) : static_cast<long long>(value);
}

// Splits a header block into lines at every kind of line break (LF, CR,
// CRLF, VT, FF, NEL, LS, PS), dropping empty lines.
std::vector<std::string_view> headerLines(std::string_view block) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    std::size_t i = 0;
    const auto flush = [&](std::size_t end) {
        if (end > start) lines.push_back(block.substr(start, end - start));
    };
    while (i < block.size()) {
        const auto c = static_cast<unsigned char>(block[i]);
        std::size_t breakLen = 0;
        if (c == '\n' || c == '\r' || c == '\v' || c == '\f') breakLen = 1;
        else if (c == 0xC2 && i + 1 < block.size() && static_cast<unsigned char>(block[i + 1]) == 0x85) breakLen = 2;
        else if (c == 0xE2 && i + 2 < block.size() && static_cast<unsigned char>(block[i + 1]) == 0x80 &&
                 (static_cast<unsigned char>(block[i + 2]) == 0xA8 || static_cast<unsigned char>(block[i + 2]) == 0xA9))
            breakLen = 3;
        if (breakLen == 0) { ++i; continue; }
        flush(i);
        i += breakLen;
        start = i;
    }
    flush(block.size());
    return lines;
}

// The Content-Length of a header block (the last such line counts), or none.
std::optional<long long> contentLength(std::string_view block) {
    std::optional<long long> length;
    for (const auto line : headerLines(block)) {
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        const auto name = line.substr(0, colon);
        auto value = line.substr(colon + 1);
        if (name.empty() || value.empty()) continue;
        if (lowered(name).find("content-length") == std::string::npos) continue;
        while (!value.empty() && isWhite(value.front())) value.remove_prefix(1);
        while (!value.empty() && isWhite(value.back())) value.remove_suffix(1);
        const auto n = readInteger(value);
        length = (n && *n >= 0) ? n : std::nullopt;
    }
    return length;
}

std::optional<std::string> takeLine(std::string& buffer) {
    const auto lf = buffer.find('\n');
    if (lf == std::string::npos) return std::nullopt;
    std::string line = buffer.substr(0, lf);
    buffer.erase(0, lf + 1);
    return line;
}

// What sits at the front of the input buffer.
struct Frame {
    enum Kind { Message, Incomplete, Oversized } kind = Incomplete;
    std::string message;
    // Oversized header-framed message: the body bytes still to skip.
    std::size_t skipBody = 0;
};

// The one framing routine; `limit` bounds a header-framed body (a longer one
// is reported Oversized with its header block already removed).
Frame nextFrame(std::string& buffer, std::size_t limit) {
    for (;;) {
        if (buffer.empty()) return {};
        const char first = buffer.front();
        if (first == '{' || first == '[') {
            if (auto line = takeLine(buffer)) return {Frame::Message, std::move(*line), 0};
            return {};
        }
        const auto sep = buffer.find(kHeaderEnd);
        if (sep != std::string::npos) {
            const std::string_view block(buffer.data(), sep);
            const auto length = utf8::isValid(block) ? contentLength(block) : std::nullopt;
            if (!length) {
                // A header block that can never yield a message: drop it so
                // the messages behind it are still served.
                buffer.erase(0, sep + kHeaderEnd.size());
                continue;
            }
            const auto bodyStart = sep + kHeaderEnd.size();
            const auto bodyLength = static_cast<unsigned long long>(*length);
            if (bodyLength > limit) {
                const std::size_t available = buffer.size() - bodyStart;
                if (bodyLength <= available) {
                    buffer.erase(0, bodyStart + static_cast<std::size_t>(bodyLength));
                    return {Frame::Oversized, {}, 0};
                }
                buffer.clear();
                return {Frame::Oversized, {}, static_cast<std::size_t>(bodyLength - available)};
            }
            if (buffer.size() - bodyStart < bodyLength) return {};
            std::string message = buffer.substr(bodyStart, static_cast<std::size_t>(bodyLength));
            buffer.erase(0, bodyStart + static_cast<std::size_t>(bodyLength));
            return {Frame::Message, std::move(message), 0};
        }
        const std::string_view head(buffer.data(), std::min<std::size_t>(buffer.size(), 64));
        if (prefixDecodes(head) && lowered(head).find("content-length") != std::string::npos) return {};
        auto line = takeLine(buffer);
        if (!line) return {};
        if (line->empty()) continue;
        return {Frame::Message, std::move(*line), 0};
    }
}

// Bounded framing over the input: a message larger than the limit is
// skipped without being kept in memory, and the ones after it are served.
class StdioFramer {
public:
    explicit StdioFramer(std::size_t limit) : m_limit(limit) {}

    void append(const char* data, std::size_t size) {
        std::string_view in(data, size);
        if (m_skipBody > 0) {
            const auto n = std::min(m_skipBody, in.size());
            m_skipBody -= n;
            in.remove_prefix(n);
        }
        if (m_skipLine && !in.empty()) {
            const auto lf = in.find('\n');
            if (lf == std::string_view::npos) return;
            m_skipLine = false;
            in.remove_prefix(lf + 1);
        }
        m_buffer.append(in);
    }

    std::optional<std::string> next() {
        for (;;) {
            Frame frame = nextFrame(m_buffer, m_limit);
            if (frame.kind == Frame::Message) return std::move(frame.message);
            if (frame.kind == Frame::Oversized) {
                m_skipBody = frame.skipBody;
                if (m_skipBody > 0) return std::nullopt;
                continue;
            }
            if (m_buffer.size() <= m_limit) return std::nullopt;
            // Too much without a message: drop the front line (all of it
            // when the line has not ended yet).
            const auto lf = m_buffer.find('\n');
            if (lf == std::string::npos) {
                m_buffer.clear();
                m_skipLine = true;
                return std::nullopt;
            }
            m_buffer.erase(0, lf + 1);
        }
    }

private:
    std::size_t m_limit;
    std::string m_buffer;
    std::size_t m_skipBody = 0;
    bool m_skipLine = false;
};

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
    for (;;) {
        Frame frame = nextFrame(buffer, static_cast<std::size_t>(-1));
        if (frame.kind == Frame::Message) return std::move(frame.message);
        if (frame.kind == Frame::Incomplete) return std::nullopt;
    }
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
        framer.append(chunk.data(), static_cast<std::size_t>(n));
        while (auto message = framer.next()) {
            auto reply = handle(*message);
            if (!reply) continue;
            reply->push_back('\n');
            if (!writeAll(outputFd, *reply)) return;  // the agent closed our output
        }
    }
}

}  // namespace qelt
