#include "server/StdioFramer.h"

#include <climits>
#include <limits>
#include <vector>

#include "base/Utf8.h"
#include "server/HTTPHeaderText.h"

namespace qelt {
namespace {

using HTTPHeaderText::isTokenChar;
using HTTPHeaderText::lowered;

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
        if (breakLen == 0) {
            ++i;
            continue;
        }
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

// What the front of the buffer holds.
struct Frame {
    enum Kind {
        Incomplete,  // more bytes are needed to decide
        Skip,        // drop `consumed` bytes (a blank line, an unusable header block)
        Message,     // `length` message bytes at `start`, within `consumed`
        SkipLine,    // an oversized line with no line feed yet: drop all, then through its line feed
        SkipBody,    // an oversized body: drop all, then `remaining` more bytes
    } kind = Incomplete;
    std::size_t consumed = 0;
    std::size_t start = 0;
    std::size_t length = 0;
    std::size_t remaining = 0;
};

enum class Framing { Undecided, Line, Header };

// Decided by the first line alone: a header block starts with a header name
// and a colon; anything else (a JSON text, possibly after blanks, or stray
// text) is one line.
Framing framingAtFront(std::string_view buf) {
    std::size_t i = 0;
    while (i < buf.size() && isTokenChar(buf[i])) ++i;
    if (i == buf.size()) return Framing::Undecided;
    return i > 0 && buf[i] == ':' ? Framing::Header : Framing::Line;
}

// A line up to its line feed (carriage return kept: JSON takes it as white
// space); a longer one than `limit` is skipped.
Frame lineFrame(std::string_view buf, std::size_t limit) {
    const auto lf = buf.find('\n');
    if (lf == std::string_view::npos) {
        if (buf.size() > limit) return {Frame::SkipLine, buf.size()};
        return {};
    }
    if (lf > limit) return {Frame::Skip, lf + 1};
    return {Frame::Message, lf + 1, 0, lf};
}

// A header block through its blank line, then Content-Length bytes.
Frame headerFrame(std::string_view buf, std::size_t limit) {
    std::size_t pos = 0;
    std::size_t blockEnd = 0;
    std::size_t bodyStart = 0;
    for (;;) {
        const auto lf = buf.find('\n', pos);
        if (lf == std::string_view::npos || lf > limit) {
            // A header block that outgrows the bound never becomes one:
            // drop its first line and go on from the next.
            if (buf.size() > limit) {
                const auto first = buf.find('\n');
                if (first == std::string_view::npos) return {Frame::SkipLine, buf.size()};
                return {Frame::Skip, first + 1};
            }
            return {};
        }
        const auto line = buf.substr(pos, lf - pos);
        if (pos > 0 && (line.empty() || line == "\r")) {
            blockEnd = pos;
            bodyStart = lf + 1;
            break;
        }
        pos = lf + 1;
    }
    const auto block = buf.substr(0, blockEnd);
    const auto length = utf8::isValid(block) ? contentLength(block) : std::nullopt;
    // A block that can never yield a message: drop it so the messages
    // behind it are still served.
    if (!length) return {Frame::Skip, bodyStart};
    const auto bodyLength = static_cast<unsigned long long>(*length);
    const std::size_t available = buf.size() - bodyStart;
    if (bodyLength > limit) {
        if (bodyLength <= available) return {Frame::Skip, bodyStart + static_cast<std::size_t>(bodyLength)};
        return {Frame::SkipBody, buf.size(), 0, 0, static_cast<std::size_t>(bodyLength - available)};
    }
    if (available < bodyLength) return {};
    return {Frame::Message, bodyStart + static_cast<std::size_t>(bodyLength), bodyStart,
            static_cast<std::size_t>(bodyLength)};
}

Frame frontFrame(std::string_view buf, std::size_t limit) {
    if (buf.empty()) return {};
    if (buf[0] == '\n') return {Frame::Skip, 1};
    if (buf[0] == '\r') {
        if (buf.size() == 1) return {};  // perhaps a blank line still arriving
        if (buf[1] == '\n') return {Frame::Skip, 2};
    }
    switch (framingAtFront(buf)) {
    case Framing::Undecided: return buf.size() > limit ? Frame{Frame::SkipLine, buf.size()} : Frame{};
    case Framing::Header: return headerFrame(buf, limit);
    case Framing::Line: break;
    }
    return lineFrame(buf, limit);
}

}  // namespace

void StdioFramer::append(std::string_view in) {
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
    // Taken bytes are dropped in one go, not per message.
    if (m_pos > 0 && m_pos >= m_buffer.size() / 2) {
        m_buffer.erase(0, m_pos);
        m_pos = 0;
    }
    m_buffer.append(in);
}

std::optional<std::string> StdioFramer::next() {
    while (m_skipBody == 0 && !m_skipLine) {
        const std::string_view rest = std::string_view(m_buffer).substr(m_pos);
        const Frame frame = frontFrame(rest, m_limit);
        switch (frame.kind) {
        case Frame::Incomplete: return std::nullopt;
        case Frame::Skip: m_pos += frame.consumed; break;
        case Frame::Message: {
            std::string message(rest.substr(frame.start, frame.length));
            m_pos += frame.consumed;
            return message;
        }
        case Frame::SkipLine:
            m_skipLine = true;
            m_pos += frame.consumed;
            break;
        case Frame::SkipBody:
            m_skipBody = frame.remaining;
            m_pos += frame.consumed;
            break;
        }
    }
    return std::nullopt;
}

std::optional<std::string> StdioFramer::extract(std::string& buffer) {
    constexpr auto kUnbounded = std::numeric_limits<std::size_t>::max();
    std::size_t pos = 0;
    std::optional<std::string> message;
    for (;;) {
        const std::string_view rest = std::string_view(buffer).substr(pos);
        const Frame frame = frontFrame(rest, kUnbounded);
        if (frame.kind == Frame::Skip) {
            pos += frame.consumed;
            continue;
        }
        if (frame.kind == Frame::Message) {
            message = std::string(rest.substr(frame.start, frame.length));
            pos += frame.consumed;
        }
        break;
    }
    buffer.erase(0, pos);
    return message;
}

}  // namespace qelt
