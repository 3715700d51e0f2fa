// The stdio framer as the server runs it: bounded, fed what each read
// returns. A stream must give the same messages whether it arrives whole, a
// byte at a time or in chunks, since how the bytes are split into reads is
// up to the pipe; no message is longer than the bound; and under a bound the
// stream never reaches, the framer gives what the unbounded framing does.
//
// The first input byte picks a small bound (1 to 256 bytes), so oversized
// lines, header blocks and bodies are met at every size; the rest is the
// stream.

#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "server/QeltMCPRuntime.h"
#include "server/StdioFramer.h"
#include "server/StdioTransport.h"

using qelt::QeltMCPRuntime;
using qelt::StdioFramer;

namespace {

// Every message of the stream, fed in pieces of `chunk` bytes (0: whole),
// each piece followed by taking all complete messages.
std::vector<std::string> frameBounded(std::string_view stream, std::size_t limit, std::size_t chunk) {
    StdioFramer framer(limit);
    std::vector<std::string> messages;
    const std::size_t step = chunk == 0 ? stream.size() : chunk;
    for (std::size_t at = 0; at < stream.size(); at += step) {
        framer.append(stream.substr(at, step));
        while (auto message = framer.next()) messages.push_back(std::move(*message));
    }
    return messages;
}

std::vector<std::string> frameUnbounded(std::string_view stream) {
    std::vector<std::string> messages;
    std::string buffer(stream);
    while (auto message = StdioFramer::extract(buffer)) messages.push_back(std::move(*message));
    return messages;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t limit = 1 + data[0];
    const auto stream = qelt::fuzz::bytes(data + 1, size - 1);

    const auto whole = frameBounded(stream, limit, 0);
    for (const auto& message : whole) QELT_FUZZ_CHECK(message.size() <= limit, "a message longer than the bound");
    QELT_FUZZ_CHECK(frameBounded(stream, limit, 1) == whole, "byte-at-a-time reads frame the stream differently");
    // A chunk size that varies with the input, so boundaries fall everywhere.
    QELT_FUZZ_CHECK(frameBounded(stream, limit, 2 + size % 13) == whole, "chunked reads frame the stream differently");

    // The server's own bound is never reached here: it must not change a thing.
    const auto served = frameBounded(stream, qelt::StdioTransport::kMaxMessageBytes, 1 + size % 7);
    QELT_FUZZ_CHECK(served == frameUnbounded(stream), "the server's bound changes a stream below it");
    for (const auto& message : served) (void)QeltMCPRuntime::parseMessage(message);
    return 0;
}
