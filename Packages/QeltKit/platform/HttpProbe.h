#pragma once
// A status probe of a local HTTP endpoint: one GET, no proxy (an HTTP proxy
// set in the environment must not see or answer requests meant for this
// computer), a short total limit.
//
// Thread contract: callable from any thread; blocks for at most `timeout`.

#include <chrono>
#include <optional>
#include <string>

namespace qelt {

struct HttpProbeResult {
    enum class Outcome {
        nothingListens,  // the connection was refused (or the address is not loopback)
        noAnswer,        // something accepted the connection but gave no HTTP answer in time
        answered,
    };
    Outcome outcome = Outcome::nothingListens;
    int status = 0;      // the HTTP status when answered
    std::string server;  // the answer's Server header, empty when it has none
};

// Only http:// addresses on 127.0.0.1, localhost or [::1] are probed; any
// other address gives nothingListens.
[[nodiscard]] HttpProbeResult probeLocalHTTP(const std::string& url,
                                             std::chrono::milliseconds timeout = std::chrono::seconds(1));

// The HTTP status code the endpoint answered with, or none when nothing
// answered in time (refused, reset, time limit).
[[nodiscard]] std::optional<int> probeLocalHTTPStatus(const std::string& url,
                                                      std::chrono::milliseconds timeout = std::chrono::seconds(1));

}  // namespace qelt
