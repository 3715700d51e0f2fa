/*
 * Runs a loopback HTTP server for tests and builds its canned replies. One thread accepts
 * connections and gives each a thread of its own, which parses requests in a loop, passes each to
 * handle() and writes back the reply. handle() checks the bearer token, records the request, then
 * picks the route and runs its handler. Test threads and server threads meet in Impl: one mutex
 * guards routes, requests, token switch and clock, another the open connections. The public class
 * is a thin layer that locks and changes or copies that state, so routes may be added while the
 * server runs.
 */
#include "support/FakeAppStoreConnect.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <list>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <zlib.h>

#include "core/HttpURL.h"
#include "support/TestKeys.h"

namespace qelt::test {

namespace {

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // plain char can hold for non-ASCII bytes.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

const char* reasonPhrase(int status) {
    switch (status) {
        case 200: return "OK";
        case 201: return "Created";
        case 204: return "No Content";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 409: return "Conflict";
        case 410: return "Gone";
        case 429: return "Too Many Requests";
        case 500: return "Internal Server Error";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        // A code outside the table still gets a phrase, so a handler may answer with any status
        // number.
        default: return "Status";
    }
}

// send() may take only part of the data, so the loop drops what was sent and tries the rest. False
// means the connection can no longer be used, as part of a response may already be out.
bool sendAll(int fd, std::string_view data) {
    while (!data.empty()) {
        // MSG_NOSIGNAL turns a write to a connection the client has closed into an error return.
        // Without it SIGPIPE would end the whole test process.
        const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

struct PkeyFree {
    void operator()(EVP_PKEY* k) const noexcept { EVP_PKEY_free(k); }
};

// Verifies a bearer token the way App Store Connect does: ES256 signature
// with the key's public half, header alg/kid/typ, claims aud/iss/exp.
std::string checkToken(const std::string& token, const std::string& publicPem, const QeltCredentials& credentials,
                       const Clock& clock, std::optional<nlohmann::json>& header,
                       std::optional<nlohmann::json>& claims) {
    // Returns an empty string for a valid token, otherwise the first problem found. The order of
    // checks therefore decides which text a test sees: a token with both a bad signature and a
    // wrong "kid" reports the signature.
    const auto dot1 = token.find('.');
    const auto dot2 = dot1 == std::string::npos ? dot1 : token.find('.', dot1 + 1);
    if (dot2 == std::string::npos) return "token is not a compact JWS";
    std::string headerText;
    std::string claimsText;
    if (!base64urlDecode(std::string_view(token).substr(0, dot1), headerText) ||
        !base64urlDecode(std::string_view(token).substr(dot1 + 1, dot2 - dot1 - 1), claimsText)) {
        return "token parts are not base64url";
    }
    try {
        // Both results are stored before any check of signature or claims, so a recorded request
        // shows what a rejected token contained, as long as its parts parse.
        header = nlohmann::json::parse(headerText);
        claims = nlohmann::json::parse(claimsText);
    } catch (const std::exception&) {
        return "token parts are not JSON";
    }
    // The public PEM is empty when the constructor could not read the private key; no token is
    // accepted then.
    if (publicPem.empty()) return "no key to verify with";
    // Verified with the public key only, as the service has it.
    if (auto problem = verifyES256(token, publicPem); !problem.empty()) return problem;
    if (header->value("alg", "") != "ES256") return "alg is not ES256";
    if (header->value("typ", "") != "JWT") return "typ is not JWT";
    if (header->value("kid", "") != credentials.keyID) return "kid does not match";
    if (claims->value("aud", "") != "appstoreconnect-v1") return "aud is not appstoreconnect-v1";
    if (claims->value("iss", "") != credentials.issuerID) return "iss does not match";
    // On a non-const json object, operator[] adds a missing key as null, which is not an integer.
    // An absent "exp" or "iat" thus ends here and the get() calls below cannot throw for it.
    if (!(*claims)["exp"].is_number_integer() || !(*claims)["iat"].is_number_integer()) return "exp/iat missing";
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(clock.now().time_since_epoch()).count();
    const auto exp = (*claims)["exp"].get<std::int64_t>();
    const auto iat = (*claims)["iat"].get<std::int64_t>();
    // A token whose "exp" equals the current second already counts as expired.
    if (exp <= now) return "token expired";
    // The limit is inclusive: with iat 1000, exp 2200 passes and exp 2201 fails.
    if (exp - iat > 1200) return "token lifetime over 20 minutes";
    return {};
}

}  // namespace

// ---- FakeRequest -----------------------------------------------------------

std::optional<std::string> FakeRequest::queryValue(std::string_view name) const {
    for (const auto& [k, v] : query) {
        if (k == name) return v;
    }
    return std::nullopt;
}

std::optional<std::string> FakeRequest::header(std::string_view name) const {
    std::optional<std::string> found;
    for (const auto& [k, v] : headers) {
        if (equalsIgnoringCase(k, name)) found = v;
    }
    return found;
}

// ---- FakeResponse ----------------------------------------------------------

FakeResponse FakeResponse::json(const nlohmann::json& body, int status) {
    FakeResponse r;
    r.status = status;
    r.headers = {{"Content-Type", "application/json"}};
    r.body = body.dump();
    return r;
}

FakeResponse FakeResponse::page(const nlohmann::json& data, const std::optional<std::string>& nextURL) {
    nlohmann::json links = {{"self", "https://api.appstoreconnect.apple.com/v1/"}};
    if (nextURL) links["next"] = *nextURL;
    // page({one}) with a single resource arrives here as that object (a
    // brace-initialisation quirk of nlohmann::json): make it the one-element list meant.
    nlohmann::json list = data.is_array() ? data : data.is_null() ? nlohmann::json::array() : nlohmann::json::array({data});
    // Taken before the list is moved into the document. It counts the resources on this page, not
    // in a whole listing: the first page of five resources at page size 2 reports 2.
    const std::size_t total = list.size();
    return json({{"data", std::move(list)}, {"links", links}, {"meta", {{"paging", {{"total", total}}}}}});
}

FakeResponse FakeResponse::error(int status, std::string_view code, std::string_view title, std::string_view detail) {
    // Only the last digit of the id varies, taken from the status: 404 ends in 4, 429 in 9.
    // Repeated errors of one status share an id, which keeps the body the same from run to run.
    nlohmann::json entry = {{"id", "8d3e5fd8-7a3f-4f1d-9b0a-2c1e6b3a4f5" + std::to_string(status % 10)},
                            {"status", std::to_string(status)},
                            {"code", std::string(code)},
                            {"title", std::string(title)}};
    if (!detail.empty()) entry["detail"] = std::string(detail);
    return json({{"errors", nlohmann::json::array({entry})}}, status);
}

FakeResponse FakeResponse::appleError(int status, std::string_view detail) {
    // A caller's detail replaces just the explanatory text; status, code and title stay those of
    // the case. The view returned is copied inside error(), before the caller's text can go away.
    auto pick = [&](std::string_view fallback) { return detail.empty() ? fallback : detail; };
    switch (status) {
        case 401:
            return error(401, "NOT_AUTHORIZED", "Authentication credentials are missing or invalid.",
                         pick("Provide a properly configured and signed bearer token, and make sure that it has not "
                              "expired. Learn more about Generating Tokens for API Requests "
                              "https://developer.apple.com/go/?id=api-generating-tokens"));
        case 403:
            return error(403, "FORBIDDEN_ERROR", "This request is forbidden for security reasons",
                         pick("The API key in use does not allow this request"));
        case 404:
            return error(404, "NOT_FOUND", "The specified resource does not exist",
                         pick("There were no sales for the date specified."));
        case 410:
            return error(410, "GONE", "The requested resource is no longer available",
                         pick("The report you requested is no longer available."));
        case 429:
            return error(429, "RATE_LIMIT_EXCEEDED", "The request rate limit has been reached.",
                         pick("We've received too many requests for this API. Please wait and try again or slow "
                              "down your request rate."));
        case 409:
            return error(409, "ENTITY_ERROR", "The provided entity is invalid", pick("The request entity is invalid."));
        case 400:
            return error(400, "PARAMETER_ERROR.INVALID", "A parameter has an invalid value",
                         pick("The request contains an invalid parameter."));
        // Covers the 5xx statuses and any other without its own case, keeping the number that was
        // passed in.
        default:
            return error(status, "UNEXPECTED_ERROR", "An unexpected error occurred.",
                         pick("An unexpected error occurred on the server side. If this issue continues, contact us "
                              "at https://developer.apple.com/contact/."));
    }
}

FakeResponse FakeResponse::rateLimited(const std::optional<std::string>& retryAfter) {
    FakeResponse r = appleError(429);
    if (retryAfter) r.headers.emplace_back("Retry-After", *retryAfter);
    return r;
}

FakeResponse FakeResponse::gzip(std::string_view text) {
    FakeResponse r;
    r.headers = {{"Content-Type", "application/a-gzip"}};
    r.body = gzipCompress(text, "report.txt");
    return r;
}

FakeResponse FakeResponse::cutGzip(std::string_view text) {
    FakeResponse r = gzip(text);
    // Keep the 10-byte header, the name, and about half of the compressed data.
    r.body.resize(std::max<std::size_t>(24, r.body.size() / 2));
    return r;
}

FakeResponse FakeResponse::text(std::string_view body, int status) {
    FakeResponse r;
    r.status = status;
    r.headers = {{"Content-Type", "text/plain; charset=utf-8"}};
    r.body = std::string(body);
    return r;
}

std::string gzipCompress(std::string_view text, std::string_view fileName) {
    z_stream zs{};
    // 15 is the largest window size, and adding 16 makes zlib write a gzip header and trailer
    // instead of its own format.
    if (deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("deflateInit2 failed");
    }
    gz_header header{};
    std::string name(fileName);
    if (!name.empty()) {
        // zlib keeps pointers to header and name and reads them during deflate(), so both must
        // live until that call is over. The copy in a std::string also supplies the closing zero,
        // which a string_view need not have.
        header.name = reinterpret_cast<Bytef*>(name.data());
        header.name_max = static_cast<uInt>(name.size() + 1);
        deflateSetHeader(&zs, &header);
    }
    // The whole text is compressed by one deflate() call with no loop to supply more room, so the
    // buffer must hold the worst case from the start. The bound is asked for after the header is
    // set, and the extra bytes are slack.
    std::string out(deflateBound(&zs, static_cast<uLong>(text.size())) + 64 + name.size(), '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    zs.avail_in = static_cast<uInt>(text.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&zs, Z_FINISH);
    // total_out has to be read before deflateEnd() releases the stream. The result code is tested
    // only after that, so a failure does not leak zlib's memory.
    out.resize(zs.total_out);
    deflateEnd(&zs);
    if (rc != Z_STREAM_END) throw std::runtime_error("deflate failed");
    return out;
}

// ---- the server ------------------------------------------------------------

class FakeAppStoreConnect::Impl {
public:
    // With prefix set, path matches as plain leading text, not by segment: "/v1/apps" matches
    // "/v1/apps/123" and also "/v1/appsX".
    struct Route {
        std::string method;
        std::string path;
        bool prefix;
        FakeHandler handler;
    };

    // Derives the public key, opens the listening socket and starts the accept thread last, since
    // that thread uses the socket, key and credentials at once. After the constructor returns, the
    // port is known and connections are queued by the kernel even if the thread has not run yet.
    explicit Impl(QeltCredentials credentials) : m_credentials(std::move(credentials)) {
        // The BIO reads the PEM text in place, so it is used and freed while m_credentials holds
        // that text.
        BIO* bio = BIO_new_mem_buf(m_credentials.privateKeyPEM.data(),
                                   static_cast<int>(m_credentials.privateKeyPEM.size()));
        std::unique_ptr<EVP_PKEY, PkeyFree> key(PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr));
        BIO_free(bio);
        if (key) {
            BIO* out = BIO_new(BIO_s_mem());
            PEM_write_bio_PUBKEY(out, key.get());
            char* data = nullptr;
            // The pointer refers to memory owned by the BIO, so the text is copied out before
            // BIO_free().
            const long len = BIO_get_mem_data(out, &data);
            m_publicPem.assign(data, static_cast<std::size_t>(len));
            BIO_free(out);
        }

        m_listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_listenFd < 0) throw std::runtime_error("socket failed");
        const int one = 1;
        ::setsockopt(m_listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 lets the kernel choose a free port, so servers in parallel tests do not collide.
        // getsockname() below reads back the number chosen.
        addr.sin_port = 0;
        // The destructor does not run for an object whose constructor throws, so the failure path
        // closes the socket itself.
        if (::bind(m_listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
            ::listen(m_listenFd, 64) != 0) {
            ::close(m_listenFd);
            throw std::runtime_error("bind/listen on 127.0.0.1 failed");
        }
        socklen_t len = sizeof(addr);
        ::getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&addr), &len);
        m_port = ntohs(addr.sin_port);
        m_acceptThread = std::thread([this] { acceptLoop(); });
    }

    // Stops in a fixed order: the accept thread first, so that no connection can be added, then
    // the connection threads. The listening socket is closed only after the join, so its number
    // cannot be reused while accept4() may still be using it.
    ~Impl() {
        // Set before the shutdown, so that when accept4() fails because of it, the loop sees a
        // stop.
        m_stopping = true;
        ::shutdown(m_listenFd, SHUT_RDWR);
        if (m_acceptThread.joinable()) m_acceptThread.join();
        ::close(m_listenFd);
        {
            std::lock_guard lock(m_connMutex);
            // Wakes threads blocked in recv(), which would otherwise wait for clients that keep
            // idle connections open. The descriptors are only shut down here; each serving thread
            // closes its own.
            for (const int fd : m_openFds) ::shutdown(fd, SHUT_RDWR);
        }
        // Joined without m_connMutex, because the ending threads need it in closeConnection(). The
        // list is stable by now, as the accept thread is gone. A handler still running holds up
        // the destructor until it returns.
        for (auto& c : m_connections) {
            if (c.thread.joinable()) c.thread.join();
        }
    }

    void acceptLoop() {
        while (!m_stopping) {
            const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                if (m_stopping) return;
                // A signal or a client that gave up before being accepted does not end the server;
                // other errors do.
                if (errno == EINTR || errno == ECONNABORTED) continue;
                return;
            }
            // Turns off Nagle's algorithm, so small responses are not held back waiting for the
            // client's acknowledgement.
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
            std::lock_guard lock(m_connMutex);
            if (m_stopping) {
                ::close(fd);
                return;
            }
            // Join the connections that have ended, so a long test does not pile up threads.
            for (auto it = m_connections.begin(); it != m_connections.end();) {
                // done is set after serve() has returned, so the thread no longer needs
                // m_connMutex and joining it under the lock cannot deadlock.
                if (it->done->load()) {
                    it->thread.join();
                    it = m_connections.erase(it);
                } else {
                    ++it;
                }
            }
            // Entered before the thread starts, because closeConnection() closes only descriptors
            // it finds in this set.
            m_openFds.insert(fd);
            auto done = std::make_shared<std::atomic<bool>>(false);
            m_connections.push_back({std::thread([this, fd, done] {
                                         serve(fd);
                                         done->store(true);
                                     }),
                                     done});
        }
    }

    // Handles the requests of one connection in turn until the client leaves, asks for closing,
    // sends something unparsable or the server stops. buffer lives across requests: bytes received
    // beyond one request are the start of the next.
    void serve(int fd) {
        std::string buffer;
        char chunk[16384];
        while (!m_stopping) {
            // Read one request head.
            std::size_t headEnd;
            while ((headEnd = buffer.find("\r\n\r\n")) == std::string::npos) {
                const ssize_t n = ::recv(fd, chunk, sizeof(chunk), 0);
                // Zero means the client closed the connection, a negative value an error. The
                // destructor's shutdown also ends the wait this way.
                if (n <= 0) return closeConnection(fd);
                buffer.append(chunk, static_cast<std::size_t>(n));
            }
            const std::string head = buffer.substr(0, headEnd);
            buffer.erase(0, headEnd + 4);

            FakeRequest request;
            bool closeAfter = false;
            std::size_t contentLength = 0;
            std::size_t lineStart = 0;
            bool firstLine = true;
            // head lacks its final line break, so the last line runs to the end of the text;
            // lineStart then becomes size + 2 and the loop ends.
            while (lineStart <= head.size()) {
                std::size_t lineEnd = head.find("\r\n", lineStart);
                if (lineEnd == std::string::npos) lineEnd = head.size();
                const std::string_view line(head.data() + lineStart, lineEnd - lineStart);
                if (firstLine) {
                    const auto sp1 = line.find(' ');
                    const auto sp2 = line.rfind(' ');
                    // The target lies between the first and the last space: "GET /v1/apps?limit=2
                    // HTTP/1.1" gives "/v1/apps?limit=2". A line with no space, or just one,
                    // closes the connection without a response.
                    if (sp1 == std::string_view::npos || sp2 == sp1) return closeConnection(fd);
                    request.method = std::string(line.substr(0, sp1));
                    request.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
                    firstLine = false;
                } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
                    std::string name(trim(line.substr(0, colon)));
                    std::string value(trim(line.substr(colon + 1)));
                    if (equalsIgnoringCase(name, "Content-Length")) {
                        try {
                            contentLength = std::stoul(value);
                        } catch (const std::exception&) {
                            return closeConnection(fd);
                        }
                    }
                    if (equalsIgnoringCase(name, "Connection") && equalsIgnoringCase(value, "close")) closeAfter = true;
                    request.headers.emplace_back(std::move(name), std::move(value));
                }
                lineStart = lineEnd + 2;
            }
            // Part of the body may have arrived with the head, so only the missing bytes are
            // awaited. Without a Content-Length header the length is 0 and the body stays empty.
            while (buffer.size() < contentLength) {
                const ssize_t n = ::recv(fd, chunk, sizeof(chunk), 0);
                if (n <= 0) return closeConnection(fd);
                buffer.append(chunk, static_cast<std::size_t>(n));
            }
            request.body = buffer.substr(0, contentLength);
            buffer.erase(0, contentLength);

            const auto q = request.target.find('?');
            // With no "?" q is npos and substr() takes the whole target.
            request.path = percentDecode(std::string_view(request.target).substr(0, q));
            if (q != std::string::npos) {
                const std::string_view query = std::string_view(request.target).substr(q + 1);
                std::size_t start = 0;
                while (start <= query.size()) {
                    std::size_t amp = query.find('&', start);
                    if (amp == std::string_view::npos) amp = query.size();
                    // The query is split before it is decoded, so an encoded "&" or "=" stays part
                    // of its name or value: "a=1%262" is one item with the value "1&2". An item
                    // without "=" gets an empty value, and empty items, as in "a=1&&b=2", are
                    // skipped.
                    const std::string_view item = query.substr(start, amp - start);
                    if (!item.empty()) {
                        const auto eq = item.find('=');
                        request.query.emplace_back(percentDecode(item.substr(0, eq), true),
                                                   eq == std::string_view::npos
                                                       ? std::string()
                                                       : percentDecode(item.substr(eq + 1), true));
                    }
                    start = amp + 1;
                }
            }

            const FakeResponse response = handle(request);
            std::string out = "HTTP/1.1 " + std::to_string(response.status) + " " + reasonPhrase(response.status) +
                              "\r\n";
            // For truncateTransfer the length is overstated by 4096: a 100-byte body is declared
            // as 4196. Closing the connection afterwards is what lets the client notice; on an
            // open one it would wait for the rest.
            const std::size_t declared = response.body.size() + (response.truncateTransfer ? 4096 : 0);
            out += "Content-Length: " + std::to_string(declared) + "\r\n";
            for (const auto& [k, v] : response.headers) out += k + ": " + v + "\r\n";
            if (closeAfter || response.truncateTransfer) out += "Connection: close\r\n";
            out += "\r\n";
            out += response.body;
            if (!sendAll(fd, out) || closeAfter || response.truncateTransfer) return closeConnection(fd);
        }
        closeConnection(fd);
    }

    // The set decides who closes: a descriptor is closed once, by the call that removes it. Doing
    // both under the lock keeps the destructor from shutting down a number that was already closed
    // and given to another socket.
    void closeConnection(int fd) {
        std::lock_guard lock(m_connMutex);
        if (m_openFds.erase(fd) > 0) {
            ::shutdown(fd, SHUT_RDWR);
            ::close(fd);
        }
    }

    // Fills in the token fields of the request, so they are in the recorded copy and visible to
    // the handler.
    FakeResponse handle(FakeRequest& request) {
        std::shared_ptr<const Clock> clock;
        bool requireToken;
        {
            std::lock_guard lock(m_mutex);
            // Copied under the lock, so setClock() can replace the clock while this token is being
            // checked against the old one.
            clock = m_clock;
            requireToken = m_requireToken;
        }
        const auto authorization = request.header("Authorization");
        if (authorization && authorization->starts_with("Bearer ")) {
            request.tokenProblem = checkToken(authorization->substr(7), m_publicPem, m_credentials, *clock,
                                              request.tokenHeader, request.tokenClaims);
            request.tokenValid = request.tokenProblem.empty();
        } else {
            request.tokenProblem = "no bearer token";
        }
        // The handler is copied out and called without m_mutex, so it may itself call route() or
        // requests(), and a slow one does not block other connections. It may also run on several
        // threads at once.
        FakeHandler handler;
        {
            std::lock_guard lock(m_mutex);
            // Recorded before the 401 and 404 decisions, so rejected and unmatched requests count
            // too.
            m_requests.push_back(request);
            for (auto it = m_routes.rbegin(); it != m_routes.rend(); ++it) {
                if (it->method != request.method) continue;
                if (it->prefix ? request.path.starts_with(it->path) : request.path == it->path) {
                    handler = it->handler;
                    break;
                }
            }
        }
        // Comes before the route check: an unknown path with a bad token gets 401, not 404. With
        // checks off the handler runs anyway and can still look at tokenValid.
        if (requireToken && !request.tokenValid) return FakeResponse::appleError(401);
        if (!handler) return FakeResponse::appleError(404, "The path " + request.path + " could not be found.");
        try {
            return handler(request);
        } catch (const std::exception& e) {
            // An exception leaving a connection thread would terminate the process, so it becomes
            // a 500 whose detail carries the message to the test.
            return FakeResponse::appleError(500, std::string("test handler threw: ") + e.what());
        }
    }

    QeltCredentials m_credentials;
    std::string m_publicPem;
    int m_listenFd = -1;
    std::uint16_t m_port = 0;
    std::atomic<bool> m_stopping{false};
    std::thread m_acceptThread;
    // Guards m_openFds, and m_connections while the accept thread runs.
    std::mutex m_connMutex;
    std::set<int> m_openFds;
    struct Connection {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::list<Connection> m_connections;

    // Guards the four members below it, up to m_clock. Credentials, public key and port need no
    // lock, since they are set before the accept thread starts and not changed afterwards.
    mutable std::mutex m_mutex;
    std::vector<Route> m_routes;
    std::vector<FakeRequest> m_requests;
    bool m_requireToken = true;
    std::shared_ptr<const Clock> m_clock = systemClock();

    struct Sleeps {
        std::mutex mutex;
        std::vector<std::chrono::nanoseconds> waits;
    };
    // Held by shared_ptr because the sleeper given to clients keeps a share of it; a client that
    // outlives the server can still record a wait. It has its own mutex for the same reason.
    std::shared_ptr<Sleeps> m_sleeps = std::make_shared<Sleeps>();
};

FakeAppStoreConnect::FakeAppStoreConnect() : FakeAppStoreConnect(TestKeys::credentials()) {}

FakeAppStoreConnect::FakeAppStoreConnect(QeltCredentials credentials)
    : m_impl(std::make_unique<Impl>(std::move(credentials))) {}

// Defined here, where Impl is a complete type, as the unique_ptr needs that to delete it.
FakeAppStoreConnect::~FakeAppStoreConnect() = default;

std::uint16_t FakeAppStoreConnect::port() const { return m_impl->m_port; }

std::string FakeAppStoreConnect::baseURL() const { return "http://127.0.0.1:" + std::to_string(port()) + "/"; }

// Leading slashes are dropped because baseURL() already ends in one.
std::string FakeAppStoreConnect::url(std::string_view pathAndQuery) const {
    while (!pathAndQuery.empty() && pathAndQuery.front() == '/') pathAndQuery.remove_prefix(1);
    return baseURL() + std::string(pathAndQuery);
}

const QeltCredentials& FakeAppStoreConnect::credentials() const { return m_impl->m_credentials; }

QeltClientOptions FakeAppStoreConnect::clientOptions() {
    QeltClientOptions options;
    options.baseURL = baseURL();
    {
        std::lock_guard lock(m_impl->m_mutex);
        options.clock = m_impl->m_clock;
    }
    // The sleeper returns at once, so retry delays cost a test no time; it ignores the stop token,
    // as there is no wait to interrupt.
    options.sleeper = [sleeps = m_impl->m_sleeps](std::chrono::nanoseconds d, std::stop_token) {
        std::lock_guard lock(sleeps->mutex);
        sleeps->waits.push_back(d);
    };
    return options;
}

void FakeAppStoreConnect::route(std::string method, std::string path, FakeHandler handler) {
    std::lock_guard lock(m_impl->m_mutex);
    m_impl->m_routes.push_back({std::move(method), std::move(path), false, std::move(handler)});
}

void FakeAppStoreConnect::routePrefix(std::string method, std::string pathPrefix, FakeHandler handler) {
    std::lock_guard lock(m_impl->m_mutex);
    m_impl->m_routes.push_back({std::move(method), std::move(pathPrefix), true, std::move(handler)});
}

void FakeAppStoreConnect::routeSequence(std::string method, std::string path, std::vector<FakeResponse> responses) {
    // An empty list would make size() - 1 below wrap round to a huge index.
    if (responses.empty()) throw std::invalid_argument("routeSequence needs at least one response");
    // handle() copies the handler for each request, so counter and list are shared between the
    // copies; a counter held by value would start at 0 each time. The mutex covers requests on
    // parallel connections.
    auto state = std::make_shared<std::pair<std::mutex, std::size_t>>();
    auto list = std::make_shared<std::vector<FakeResponse>>(std::move(responses));
    route(std::move(method), std::move(path), [state, list](const FakeRequest&) {
        std::lock_guard lock(state->first);
        // Three responses are served as indexes 0, 1, 2, 2, 2 and so on, as the counter goes on
        // growing past the end.
        const std::size_t i = std::min(state->second, list->size() - 1);
        ++state->second;
        return (*list)[i];
    });
}

void FakeAppStoreConnect::routePaged(std::string path, nlohmann::json resources, std::size_t pageSize) {
    if (pageSize == 0) throw std::invalid_argument("routePaged needs a page size");
    const std::string base = baseURL();
    // Shared, not copied: a handler is copied for each request it serves,
    // and a listing may hold tens of thousands of resources.
    auto listing = std::make_shared<const nlohmann::json>(std::move(resources));
    route("GET", path, [path, listing, pageSize, base](const FakeRequest& request) {
        const nlohmann::json& all = *listing;
        std::size_t cursor = 0;
        // The cursor is the index of the page's first resource. Text that is no number makes
        // stoul() throw, which handle() turns into a 500.
        if (auto c = request.queryValue("cursor")) cursor = static_cast<std::size_t>(std::stoul(*c));
        nlohmann::json data = nlohmann::json::array();
        for (std::size_t i = cursor; i < all.size() && i < cursor + pageSize; ++i) data.push_back(all[i]);
        std::optional<std::string> next;
        // Five resources at page size 2 give cursors 0, 2 and 4; at 4, 4 + 2 < 5 fails and the
        // last page has no link. Four resources end at cursor 2, without an empty page after it.
        if (cursor + pageSize < all.size()) {
            // base ends in "/", so the path's own leading slash is dropped; path must therefore
            // start with one.
            std::string link = base + path.substr(1) + "?";
            for (const auto& [k, v] : request.query) {
                // The query items were decoded on arrival and must be encoded again. The old
                // cursor is left out, or queryValue() would find it first and the client would get
                // the same page for ever.
                if (k != "cursor") link += percentEncode(k) + "=" + percentEncode(v) + "&";
            }
            link += "cursor=" + std::to_string(cursor + pageSize);
            next = link;
        }
        return FakeResponse::page(data, next);
    });
}

void FakeAppStoreConnect::setRequireToken(bool require) {
    std::lock_guard lock(m_impl->m_mutex);
    m_impl->m_requireToken = require;
}

void FakeAppStoreConnect::setClock(std::shared_ptr<const Clock> clock) {
    std::lock_guard lock(m_impl->m_mutex);
    // A null pointer restores the system clock, so handle() can use m_clock without a check.
    m_impl->m_clock = clock ? std::move(clock) : systemClock();
}

std::vector<FakeRequest> FakeAppStoreConnect::requests() const {
    std::lock_guard lock(m_impl->m_mutex);
    // Returns a copy made under the lock, so a test can walk through it while server threads go on
    // recording.
    return m_impl->m_requests;
}

std::size_t FakeAppStoreConnect::requestCount() const {
    std::lock_guard lock(m_impl->m_mutex);
    return m_impl->m_requests.size();
}

std::vector<FakeRequest> FakeAppStoreConnect::requestsTo(std::string_view path) const {
    std::lock_guard lock(m_impl->m_mutex);
    std::vector<FakeRequest> out;
    for (const auto& r : m_impl->m_requests) {
        // Compares the decoded path without its query, so requests for different pages of one
        // listing are all found.
        if (r.path == path) out.push_back(r);
    }
    return out;
}

void FakeAppStoreConnect::clearRequests() {
    std::lock_guard lock(m_impl->m_mutex);
    m_impl->m_requests.clear();
}

std::vector<std::chrono::nanoseconds> FakeAppStoreConnect::sleeps() const {
    std::lock_guard lock(m_impl->m_sleeps->mutex);
    return m_impl->m_sleeps->waits;
}

}  // namespace qelt::test
