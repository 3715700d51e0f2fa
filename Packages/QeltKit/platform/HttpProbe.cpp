/*
 * Sends one GET to a local address through libcurl and sorts the result into answered, refused or
 * no answer. The address is checked before a handle is made; then the transfer runs with the body
 * thrown away and the header callback filling the result's server text. The status and server text
 * are kept only when the whole transfer succeeds.
 */
#include "platform/HttpProbe.h"

#include <curl/curl.h>

#include <memory>
#include <string_view>

namespace qelt {
namespace {

bool isLoopbackHTTP(const std::string& url) {
    // The closing ':' or '/' keeps a longer host such as localhost.example from matching. The
    // comparison is case-sensitive, and an address that ends right after the host matches none of
    // these.
    for (const char* prefix : {"http://127.0.0.1:", "http://127.0.0.1/", "http://localhost:", "http://localhost/",
                               "http://[::1]:", "http://[::1]/"}) {
        if (url.rfind(prefix, 0) == 0) return true;
    }
    return false;
}

// Reports every byte as consumed, since libcurl aborts the transfer when a callback returns a
// smaller count.
size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

// Keeps the value of a "Server:" header line (any case, blanks trimmed).
size_t keepServerHeader(char* data, size_t size, size_t count, void* target) {
    const std::string_view line(data, size * count);
    constexpr std::string_view kName = "server:";
    if (line.size() > kName.size()) {
        bool match = true;
        // Setting bit 0x20 lowers ASCII letters, so 'S' (0x53) becomes 's' (0x73), while ':'
        // (0x3A) already has the bit and stays as it is.
        for (std::size_t i = 0; i < kName.size() && match; ++i)
            match = static_cast<char>(line[i] | 0x20) == kName[i];
        if (match) {
            std::string_view value = line.substr(kName.size());
            while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
            while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' '))
                value.remove_suffix(1);
            *static_cast<std::string*>(target) = std::string(value);
        }
    }
    return size * count;
}

}  // namespace

HttpProbeResult probeLocalHTTP(const std::string& url, std::chrono::milliseconds timeout) {
    HttpProbeResult result;
    if (!isLoopbackHTTP(url)) return result;
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) {
        result.outcome = HttpProbeResult::Outcome::noAnswer;
        return result;
    }
    CURL* h = curl.get();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    // Keeps libcurl from using signals for its time limits, which matters because callers may be
    // on any thread.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http");
    // A redirect is reported with its own 3xx status rather than followed to another address.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    // The timeout must be positive: libcurl reads 0 here as no limit at all.
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeout.count()));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, discard);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, keepServerHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &result.server);
    const CURLcode code = curl_easy_perform(h);
    long status = 0;
    if (code == CURLE_OK && curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status != 0) {
        result.outcome = HttpProbeResult::Outcome::answered;
        result.status = static_cast<int>(status);
        return result;
    }
    // A refused connection means nothing holds the port; every other failure
    // (time limit, reset, no HTTP) came after something accepted it.
    result.outcome = code == CURLE_COULDNT_CONNECT ? HttpProbeResult::Outcome::nothingListens
                                                   : HttpProbeResult::Outcome::noAnswer;
    // The header may have arrived before the transfer failed, so its text is dropped to leave
    // server filled only for an answer.
    result.server.clear();
    return result;
}

std::optional<int> probeLocalHTTPStatus(const std::string& url, std::chrono::milliseconds timeout) {
    const HttpProbeResult result = probeLocalHTTP(url, timeout);
    if (result.outcome != HttpProbeResult::Outcome::answered) return std::nullopt;
    return result.status;
}

}  // namespace qelt
