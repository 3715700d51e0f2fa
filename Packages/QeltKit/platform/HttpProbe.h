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

// The HTTP status code the endpoint answered with, or none when nothing
// answered in time (refused, reset, time limit). Only http:// addresses on
// 127.0.0.1, localhost or [::1] are probed; any other address gives none.
[[nodiscard]] std::optional<int> probeLocalHTTPStatus(const std::string& url,
                                                      std::chrono::milliseconds timeout = std::chrono::seconds(1));

}  // namespace qelt
