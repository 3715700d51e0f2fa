// The HTTP/1.1 request parser of the MCP server, over every prefix of a
// buffer as a slow client would send it: nothing is complete before the
// whole request is there, and once a verdict is reached more bytes do not
// change it. The host and origin checks run on what the parser read.

#include <string>

#include "FuzzSupport.h"
#include "server/QeltMCPHTTPServer.h"

using Server = qelt::QeltMCPHTTPServer;
using Parse = Server::ParseResult;

namespace {

bool sameRequest(const Server::HTTPRequest& a, const Server::HTTPRequest& b) {
    return a.method == b.method && a.path == b.path && a.headers == b.headers && a.body == b.body;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto buffer = qelt::fuzz::bytes(data, size);
    // Small limits, so short inputs reach them (and every prefix of an input
    // is parsed again, so each byte costs as much as the input is long).
    Server::Limits limits;
    limits.maxHeaderBytes = 256;
    limits.maxBodyBytes = 256;

    const Parse whole = Server::parseHTTP(buffer, limits);
    if (whole.status == Parse::Complete) {
        QELT_FUZZ_CHECK(whole.consumed > 0 && whole.consumed <= size, "a request takes bytes it does not have");
    }
    // The first prefix with a verdict; every longer one must keep it. Past
    // the verdict the next sixteen prefixes are checked one by one, then
    // every 16th and the whole input: a sample, since each parse costs the
    // prefix's length.
    std::optional<Parse> verdict;
    std::size_t verdictAt = 0;
    for (std::size_t n = 0; n <= size; ++n) {
        if (verdict && n != size && n > verdictAt + 16 && n % 16 != 0) continue;
        const Parse part = n == size ? whole : Server::parseHTTP(buffer.substr(0, n), limits);
        if (!verdict) {
            if (part.status != Parse::Incomplete) {
                verdict = part;
                verdictAt = n;
            }
            continue;
        }
        QELT_FUZZ_CHECK(part.status == verdict->status, "more bytes changed a request's verdict");
        if (part.status == Parse::Complete) {
            QELT_FUZZ_CHECK(part.consumed == verdict->consumed && sameRequest(part.request, verdict->request),
                            "more bytes changed a complete request");
        }
    }
    if (whole.status != Parse::Complete) return 0;
    QELT_FUZZ_CHECK(verdictAt == whole.consumed, "complete before the whole request was there");

    const auto& headers = whole.request.headers;
    if (const auto host = headers.find("host"); host != headers.end()) (void)Server::isAllowedHost(host->second);
    if (const auto origin = headers.find("origin"); origin != headers.end() && Server::isAllowedOrigin(origin->second)) {
        // An allowed origin is echoed in a response header.
        for (const char c : origin->second)
            QELT_FUZZ_CHECK(c != '\r' && c != '\n', "an allowed origin could split a response header");
    }
    return 0;
}
