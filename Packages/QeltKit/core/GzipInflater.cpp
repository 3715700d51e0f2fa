#include "core/GzipInflater.h"

#include "base/Utf8.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>

namespace qelt {

namespace {

// Report text that needs no decoding: a tab within the first 64 bytes, or one
// of the reports' first column names at the very start.
bool looksLikeReportText(std::string_view body) noexcept {
    constexpr std::size_t kPrefix = 64;
    const std::string_view prefix = body.substr(0, kPrefix);
    // A prefix cut inside a multi-byte character is still text.
    if (!(body.size() > kPrefix ? utf8::isValidPrefix(prefix) : utf8::isValid(prefix))) return false;
    if (prefix.find('\t') != std::string_view::npos) return true;
    for (std::string_view start : {std::string_view("Event"), std::string_view("App Name"), std::string_view("Provider")}) {
        if (prefix.starts_with(start)) return true;
    }
    return false;
}

struct RawResult {
    std::string output;
    std::size_t consumed = 0;  // input bytes up to the end of the DEFLATE stream
};

// Decodes one complete raw DEFLATE stream; throws inflateFailed when the
// stream is corrupt, ends before its final block, or exceeds the size limit.
RawResult inflateRawStream(std::string_view input) {
    z_stream zs{};
    if (inflateInit2(&zs, -15) != Z_OK) throw GzipError(GzipError::Kind::inflateFailed);
    struct Guard {
        z_stream* z;
        ~Guard() { inflateEnd(z); }
    } guard{&zs};

    RawResult result;
    std::string& out = result.output;
    // The first guess, as the reports compress well: 8 x the input, at least 64 KiB.
    // Capped so a large body does not claim a gigabyte up front; the buffer grows as needed.
    constexpr std::size_t kMaxFirstGuess = std::size_t{64} << 20;
    std::size_t capacity = std::min(kMaxFirstGuess, 8 * std::max<std::size_t>(input.size(), 8192));
    out.resize(capacity);

    std::size_t inPos = 0;
    std::size_t outPos = 0;
    int rc = Z_OK;
    constexpr std::size_t kChunk = std::numeric_limits<uInt>::max();
    while (true) {
        if (outPos == out.size()) {
            if (out.size() >= GzipInflater::kMaxDecodedBytes) throw GzipError(GzipError::Kind::inflateFailed);
            out.resize(std::min(GzipInflater::kMaxDecodedBytes, out.size() * 2));
        }
        const std::size_t inAvail = std::min(kChunk, input.size() - inPos);
        const std::size_t outAvail = std::min(kChunk, out.size() - outPos);
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data() + inPos));
        zs.avail_in = static_cast<uInt>(inAvail);
        zs.next_out = reinterpret_cast<Bytef*>(out.data() + outPos);
        zs.avail_out = static_cast<uInt>(outAvail);
        rc = inflate(&zs, Z_NO_FLUSH);
        inPos += inAvail - zs.avail_in;
        outPos += outAvail - zs.avail_out;
        if (rc == Z_STREAM_END) break;
        if (rc == Z_BUF_ERROR) {
            // No progress possible: out of input before the end block (cut
            // off), since output room is made above before every call.
            if (zs.avail_out != 0 || inPos == input.size()) throw GzipError(GzipError::Kind::inflateFailed);
            continue;
        }
        if (rc != Z_OK) throw GzipError(GzipError::Kind::inflateFailed);  // data, memory or stream error
        if (inPos == input.size() && zs.avail_out != 0) {
            // All input taken, room left, and still no end block: cut off.
            throw GzipError(GzipError::Kind::inflateFailed);
        }
    }
    out.resize(outPos);
    if (out.empty()) throw GzipError(GzipError::Kind::inflateFailed);
    result.consumed = inPos;
    return result;
}

}  // namespace

GzipError::GzipError(Kind kind) : QeltError(descriptionFor(kind)), m_kind(kind) {}

const char* GzipError::descriptionFor(Kind kind) noexcept {
    switch (kind) {
        case Kind::empty: return "Empty gzip payload.";
        case Kind::invalidHeader: return "Invalid gzip header.";
        case Kind::inflateFailed: return "Failed to inflate gzip data.";
    }
    return "Failed to inflate gzip data.";
}

std::string GzipInflater::inflate(std::string_view body) { return gunzipToString(body); }

std::string GzipInflater::gunzip(std::string_view body) {
    if (body.empty()) throw GzipError(GzipError::Kind::empty);
    if (looksLikeReportText(body)) return std::string(body);
    if (body.size() >= 2 && static_cast<unsigned char>(body[0]) == 0x1F &&
        static_cast<unsigned char>(body[1]) == 0x8B) {
        return inflateGzip(body);
    }
    // Bare DEFLATE data must be one whole stream and nothing else; a body
    // that is neither text, gzip nor DEFLATE is an error rather than being
    // handed on as if it were a report.
    RawResult raw = inflateRawStream(body);
    if (raw.consumed != body.size()) throw GzipError(GzipError::Kind::inflateFailed);
    return std::move(raw.output);
}

std::string GzipInflater::gunzipToString(std::string_view body) {
    std::string bytes = gunzip(body);
    if (!utf8::isValid(bytes)) throw GzipError(GzipError::Kind::inflateFailed);
    return bytes;
}

std::string GzipInflater::inflateGzip(std::string_view member) {
    constexpr unsigned char kFHCRC = 0x02, kFEXTRA = 0x04, kFNAME = 0x08, kFCOMMENT = 0x10;
    const std::size_t n = member.size();
    if (n <= 10) throw GzipError(GzipError::Kind::invalidHeader);
    const auto flags = static_cast<unsigned char>(member[3]);
    std::size_t start = 10;
    if (flags & kFEXTRA) {
        if (n <= 12) throw GzipError(GzipError::Kind::invalidHeader);
        const std::size_t xlen =
            static_cast<unsigned char>(member[10]) | (static_cast<std::size_t>(static_cast<unsigned char>(member[11])) << 8);
        start = 12 + xlen;
    }
    const auto skipZeroTerminated = [&](std::size_t from) -> std::size_t {
        if (from >= n) return n + 1;
        const std::size_t zero = member.find('\0', from);
        return zero == std::string_view::npos ? n + 1 : zero + 1;  // no terminator: past the end
    };
    if (flags & kFNAME) start = skipZeroTerminated(start);
    if (flags & kFCOMMENT) start = skipZeroTerminated(start);
    if (flags & kFHCRC) start += 2;
    if (start >= n - 8) throw GzipError(GzipError::Kind::invalidHeader);
    // The 8-byte trailer (CRC-32, ISIZE) is not compared; only the first
    // member is decoded, and what follows its DEFLATE stream is ignored.
    return std::move(inflateRawStream(member.substr(start, n - 8 - start)).output);
}

std::string GzipInflater::inflateRaw(std::string_view deflate) { return std::move(inflateRawStream(deflate).output); }

}  // namespace qelt
