#pragma once
// Building and checking addresses for the App Store Connect client: every
// path segment and query item is percent-encoded, and an address is only
// used when its scheme is https, or http to a loopback host.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qelt {

// Percent-encodes every byte except the unreserved characters A-Z a-z 0-9 - . _ ~
[[nodiscard]] std::string percentEncode(std::string_view text);
// Decodes %XX escapes (and, when plusIsSpace, '+' as a blank). Malformed
// escapes are kept as they stand.
[[nodiscard]] std::string percentDecode(std::string_view text, bool plusIsSpace = false);

// Scheme, host and port of an absolute http(s) address, lower-cased, with the
// scheme's default port filled in. Hosts in brackets (IPv6) keep no brackets.
struct URLOrigin {
    std::string scheme;
    std::string host;
    std::uint16_t port = 0;
    bool operator==(const URLOrigin&) const = default;
    [[nodiscard]] std::string text() const;  // "https://host:port"
};

// The origin of an absolute address, or none when it is not a well-formed
// http or https address. A '%' in a host is only allowed as the zone of a
// bracketed IPv6 literal (dropped from the host); anywhere else the address
// is not well-formed.
[[nodiscard]] std::optional<URLOrigin> urlOrigin(std::string_view url);

// 127.0.0.0/8, ::1 (also as ::ffff:127.x.y.z) and "localhost": only what
// cannot leave the machine; "localhost." and other names are looked up in DNS.
// The transport connects "localhost" to 127.0.0.1 itself.
[[nodiscard]] bool isLoopbackHost(std::string_view host);

// True when the address may be used at all: https anywhere, http only to a loopback host.
[[nodiscard]] bool isAllowedTransport(const URLOrigin& origin);

}  // namespace qelt
