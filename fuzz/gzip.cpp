// Report bodies: gzip, bare DEFLATE or text as downloaded. Any body either
// decodes or throws GzipError; and whatever text is gzip-compressed comes
// back unchanged.

#include <string>

#include <zlib.h>

#include "FuzzSupport.h"
#include "core/GzipInflater.h"

using qelt::GzipError;
using qelt::GzipInflater;

namespace {

std::string gzipped(std::string_view text) {
    z_stream zs{};
    // Adding 16 to the window bits of 15 makes zlib write a gzip header and trailer instead of its
    // own.
    if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) std::abort();
    // The bound is taken after deflateInit2 so that it covers the gzip wrapper; with that much
    // room, a single Z_FINISH call reaches Z_STREAM_END.
    std::string out(deflateBound(&zs, static_cast<uLong>(text.size())), '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    zs.avail_in = static_cast<uInt>(text.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    if (deflate(&zs, Z_FINISH) != Z_STREAM_END) std::abort();
    // Cuts the unused part of the bound, which would otherwise follow the member as NUL bytes.
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

// Swallows GzipError alone: any other exception leaves the fuzz target and ends the run as a
// crash.
template <class Decode>
void decodeOrGzipError(Decode&& decode) {
    try {
        (void)decode();
    } catch (const GzipError&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto body = qelt::fuzz::bytes(data, size);
    decodeOrGzipError([&] { return GzipInflater::gunzipToString(body); });
    decodeOrGzipError([&] { return GzipInflater::inflateGzip(body); });
    decodeOrGzipError([&] { return GzipInflater::inflateRaw(body); });

    if (!body.empty()) {
        std::string decoded;
        try {
            // The input is now the plain text, so a GzipError here is a failure, not an accepted
            // refusal.
            decoded = GzipInflater::gunzip(gzipped(body));
        } catch (const GzipError&) {
            QELT_FUZZ_CHECK(false, "a gzip member of the input does not decode");
        }
        QELT_FUZZ_CHECK(decoded == body, "gzip round trip changed the bytes");
    }
    return 0;
}
