#include "platform/HttpProbe.h"

#include <curl/curl.h>

#include <memory>

namespace qelt {
namespace {

bool isLoopbackHTTP(const std::string& url) {
    for (const char* prefix : {"http://127.0.0.1:", "http://127.0.0.1/", "http://localhost:", "http://localhost/",
                               "http://[::1]:", "http://[::1]/"}) {
        if (url.rfind(prefix, 0) == 0) return true;
    }
    return false;
}

size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

}  // namespace

std::optional<int> probeLocalHTTPStatus(const std::string& url, std::chrono::milliseconds timeout) {
    if (!isLoopbackHTTP(url)) return std::nullopt;
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) return std::nullopt;
    CURL* h = curl.get();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeout.count()));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, discard);
    if (curl_easy_perform(h) != CURLE_OK) return std::nullopt;
    long code = 0;
    if (curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code) != CURLE_OK || code == 0) return std::nullopt;
    return static_cast<int>(code);
}

}  // namespace qelt
