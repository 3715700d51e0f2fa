#pragma once
// Decoding of report bodies. App Store Connect sends its reports as gzip;
// a body that already is report text passes through untouched, and bare
// DEFLATE data is accepted too. A body that is cut off, corrupt or none of
// these is an error: the caller never gets partial text.

#include <string>
#include <string_view>

#include "base/Errors.h"

namespace qelt {

class GzipError : public QeltError {
public:
    enum class Kind {
        empty,          // "Empty gzip payload."
        invalidHeader,  // "Invalid gzip header."
        inflateFailed,  // "Failed to inflate gzip data."
    };
    explicit GzipError(Kind kind);
    [[nodiscard]] Kind kind() const noexcept { return m_kind; }
    [[nodiscard]] static const char* descriptionFor(Kind kind) noexcept;
    friend bool operator==(const GzipError& a, const GzipError& b) noexcept { return a.m_kind == b.m_kind; }

private:
    Kind m_kind;
};

class GzipInflater final {
public:
    GzipInflater() = delete;

    // The decoded body as UTF-8 text (gunzipToString); throws GzipError.
    [[nodiscard]] static std::string inflate(std::string_view body);

    // A response body decoded to bytes: report text (a tab in the first 64
    // bytes, or a start of "Event", "App Name" or "Provider") is returned
    // unchanged; a body starting 0x1F 0x8B is decoded as gzip; anything else
    // must be complete raw DEFLATE data. Throws GzipError.
    [[nodiscard]] static std::string gunzip(std::string_view body);
    // gunzip, then the bytes must be valid UTF-8 (else GzipError inflateFailed).
    [[nodiscard]] static std::string gunzipToString(std::string_view body);

    // One gzip member (header walked here, CRC-32/ISIZE trailer not checked;
    // only the first member is decoded). Throws invalidHeader or inflateFailed.
    [[nodiscard]] static std::string inflateGzip(std::string_view member);
    // Raw DEFLATE data, which must run to its end block; an empty result, a
    // cut-off or corrupt stream, or one that decodes past the size limit
    // throws inflateFailed.
    [[nodiscard]] static std::string inflateRaw(std::string_view deflate);

    // Upper bound of one decoded body, so a hostile body cannot exhaust memory.
    static constexpr std::size_t kMaxDecodedBytes = std::size_t{1} << 30;  // 1 GiB
};

}  // namespace qelt
