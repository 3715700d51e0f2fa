#pragma once
// Small helpers every benchmark shares: the median of its runs, how far
// its pair ratios spread, and a loopback TCP connection to a server it
// started.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qelt::bench {

inline double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The benches take at least this many interleaved pairs by default, so a
// median and a spread mean something.
inline constexpr int kMinPairs = 7;

// A set of samples (usually the ratios of interleaved pairs): the median
// and the middle half around it (first to third quartile), which one run
// disturbed by the rest of a shared machine does not move.
struct Spread {
    double median = 0;
    double low = 0;   // first quartile
    double high = 0;  // third quartile
    int samples = 0;

    // "1.04 (1.01-1.07, 11 pairs)"
    [[nodiscard]] std::string text(const char* unit = "pairs") const {
        char buf[96];
        std::snprintf(buf, sizeof buf, "%.2f (%.2f-%.2f, %d %s)", median, low, high, samples, unit);
        return buf;
    }
};

inline Spread spread(std::vector<double> v) {
    if (v.empty()) return {};
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return {v[n / 2], v[(n - 1) / 4], v[(3 * (n - 1) + 3) / 4], static_cast<int>(n)};
}

// The ratios a[i] / b[i] of paired samples.
inline std::vector<double> pairRatios(const std::vector<double>& a, const std::vector<double>& b) {
    std::vector<double> r;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        if (b[i] > 0) r.push_back(a[i] / b[i]);
    }
    return r;
}

// A connected socket to 127.0.0.1:port, or -1.
inline int connectLoopback(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace qelt::bench
