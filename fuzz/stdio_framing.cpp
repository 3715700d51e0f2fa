// The stdio framer: JSON lines and Content-Length blocks. A stream must give
// the same messages whether it arrives whole, a byte at a time or in
// chunks, since how the bytes are split into reads is up to the pipe.

#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "server/QeltMCPRuntime.h"
#include "server/StdioFramer.h"

using qelt::QeltMCPRuntime;
using qelt::StdioFramer;

namespace {

// Every message of the stream, fed in pieces of `chunk` bytes (0: whole),
// each piece followed by taking all complete messages off the buffer.
std::vector<std::string> frame(std::string_view stream, std::size_t chunk) {
    std::vector<std::string> messages;
    std::string buffer;
    const std::size_t step = chunk == 0 ? stream.size() : chunk;
    for (std::size_t at = 0; at < stream.size(); at += step) {
        buffer.append(stream.substr(at, step));
        while (auto message = StdioFramer::extract(buffer)) messages.push_back(std::move(*message));
    }
    return messages;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto stream = qelt::fuzz::bytes(data, size);
    const auto whole = frame(stream, 0);
    QELT_FUZZ_CHECK(frame(stream, 1) == whole, "byte-at-a-time reads frame the stream differently");
    // A chunk size that varies with the input, so boundaries fall everywhere.
    QELT_FUZZ_CHECK(frame(stream, 2 + size % 13) == whole, "chunked reads frame the stream differently");
    for (const auto& message : whole) (void)QeltMCPRuntime::parseMessage(message);
    return 0;
}
