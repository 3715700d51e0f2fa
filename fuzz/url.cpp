// Addresses: percent-encoding of path segments and query items, and the
// origin check that decides where the bearer token may go.

#include <memory>
#include <string>

#include <curl/curl.h>

#include "FuzzSupport.h"
#include "core/HttpURL.h"

namespace {

std::string lowered(std::string s) {
    for (auto& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// The host curl connects to for this address, as the origin should name
// it: lower-cased, an IPv6 literal without brackets and zone. None when curl
// reads no host.
std::optional<std::string> connectHost(const std::string& url) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), curl_url_cleanup);
    if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
    char* host = nullptr;
    if (curl_url_get(handle.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK || !host) return std::nullopt;
    std::string h = lowered(host);
    curl_free(host);
    if (h.size() >= 2 && h.front() == '[' && h.back() == ']') {
        h = h.substr(1, h.size() - 2);
        if (const auto zone = h.find('%'); zone != std::string::npos) h.resize(zone);
    }
    return h;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = qelt::fuzz::bytes(data, size);

    const std::string encoded = qelt::percentEncode(text);
    for (const char c : encoded) {
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '.' || c == '_' || c == '~' || c == '%';
        QELT_FUZZ_CHECK(unreserved, "percent-encoding left a reserved byte");
    }
    QELT_FUZZ_CHECK(qelt::percentDecode(encoded) == text, "percent-decoding did not give the input back");
    QELT_FUZZ_CHECK(qelt::percentDecode(encoded, true) == text, "form-decoding did not give the input back");
    (void)qelt::percentDecode(text, true);

    (void)qelt::isLoopbackHost(text);
    const auto origin = qelt::urlOrigin(text);
    if (!origin) return 0;
    QELT_FUZZ_CHECK(origin->scheme == "http" || origin->scheme == "https", "origin of another scheme");
    // The origin must name the host the request would really go to, or a
    // link to another host could pass for the API's (and get the token).
    const std::string url(text);
    const auto host = connectHost(url);
    QELT_FUZZ_CHECK(host && *host == origin->host, "origin host differs from the host connected to");
    const auto again = qelt::urlOrigin(origin->text());
    QELT_FUZZ_CHECK(again && *again == *origin, "an origin's own text gives another origin");
    (void)qelt::isAllowedTransport(*origin);
    return 0;
}
