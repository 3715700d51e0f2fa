#include "core/HttpURL.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>
#include <memory>

#include <curl/curl.h>

namespace qelt {

namespace {

bool isUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

struct CurlUrlDeleter {
    void operator()(CURLU* u) const noexcept { curl_url_cleanup(u); }
};

std::optional<std::string> part(CURLU* url, CURLUPart which, unsigned flags = 0) {
    char* value = nullptr;
    if (curl_url_get(url, which, &value, flags) != CURLUE_OK || value == nullptr) return std::nullopt;
    std::string out(value);
    curl_free(value);
    return out;
}

}  // namespace

std::string percentEncode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (isUnreserved(c)) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0x0F]);
        }
    }
    return out;
}

std::string percentDecode(std::string_view text, bool plusIsSpace) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%' && i + 2 < text.size()) {
            const int hi = hexValue(text[i + 1]);
            const int lo = hexValue(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(plusIsSpace && c == '+' ? ' ' : c);
    }
    return out;
}

std::string URLOrigin::text() const {
    const bool v6 = host.find(':') != std::string::npos;
    return scheme + "://" + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

namespace {

// Whether the host as written (not as curl decodes it) holds a '%' outside a
// bracketed IPv6 literal. curl decodes escapes in a host after it has
// normalised numeric forms, so "%36" would pass as host "6" beside "0.0.0.6"
// for the same address; a host written with escapes is refused instead.
bool hostTextHasEscape(std::string_view url) {
    const auto colon = url.find(':');
    if (colon == std::string_view::npos) return false;
    std::string_view rest = url.substr(colon + 1);
    while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#\\"));
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    if (!authority.empty() && authority.front() == '[') return false;
    return authority.find('%') != std::string_view::npos;
}

// The origin as curl reads it from `url`, with no check that it reads back.
std::optional<URLOrigin> parseOrigin(std::string_view url) {
    std::unique_ptr<CURLU, CurlUrlDeleter> handle(curl_url());
    if (!handle) return std::nullopt;
    const std::string text(url);
    if (text.find('\0') != std::string::npos) return std::nullopt;
    if (curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return std::nullopt;
    if (hostTextHasEscape(text)) return std::nullopt;
    auto scheme = part(handle.get(), CURLUPART_SCHEME);
    auto host = part(handle.get(), CURLUPART_HOST);
    auto port = part(handle.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (!scheme || !host || !port || host->empty()) return std::nullopt;
    URLOrigin origin;
    origin.scheme = lower(*scheme);
    if (origin.scheme != "http" && origin.scheme != "https") return std::nullopt;
    std::string h = lower(*host);
    if (h.size() >= 2 && h.front() == '[' && h.back() == ']') {
        // Only an IPv6 literal may carry a zone ("%eth0"); the zone names no
        // other host.
        h = h.substr(1, h.size() - 2);
        if (const auto zone = h.find('%'); zone != std::string::npos) h.resize(zone);
    } else if (h.find('%') != std::string::npos) {
        // Cutting here would read "127.0.0.1%.evil.example" as loopback.
        return std::nullopt;
    }
    origin.host = h;
    try {
        const int p = std::stoi(*port);
        if (p <= 0 || p > 65535) return std::nullopt;
        origin.port = static_cast<std::uint16_t>(p);
    } catch (...) {
        return std::nullopt;
    }
    return origin;
}

}  // namespace

// An origin must read back as itself: curl normalises a host written one way
// (escapes, odd authority forms) differently from the same host written
// plainly, and one address under two texts could pass a comparison of
// origins that a plain text would not.
std::optional<URLOrigin> urlOrigin(std::string_view url) {
    auto origin = parseOrigin(url);
    if (!origin || parseOrigin(origin->text()) != origin) return std::nullopt;
    return origin;
}

bool isLoopbackHost(std::string_view hostText) {
    std::string host = lower(std::string(hostText));
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    // Not "localhost.": a name with the root's dot goes to DNS.
    if (host == "localhost") return true;
    in_addr v4{};
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
        if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
        if (IN6_IS_ADDR_V4MAPPED(&v6)) return v6.s6_addr[12] == 127;
    }
    return false;
}

bool isAllowedTransport(const URLOrigin& origin) {
    if (origin.scheme == "https") return true;
    return origin.scheme == "http" && isLoopbackHost(origin.host);
}

}  // namespace qelt
