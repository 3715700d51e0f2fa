/*
 * Runs one blocking HTTP exchange on its own libcurl handle. performHttpRequest reads the
 * address's origin first, since the loopback and redirect settings depend on it, then sets the
 * options and performs the transfer on the calling thread. During the transfer libcurl calls
 * onBody, onHeader and onProgress, which share one Exchange local to that call: the first two fill
 * its response, the last watches its stop token. A failed transfer becomes an exception, while a
 * completed answer is returned whatever its status.
 */
#include "core/HttpTransport.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>

#include <curl/curl.h>

#include "core/HttpURL.h"

namespace qelt {

namespace {

struct EasyDeleter {
    void operator()(CURL* h) const noexcept { curl_easy_cleanup(h); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const noexcept { curl_slist_free_all(l); }
};

// Concurrent first requests wait here until the one global setup has finished, so no handle is
// created before it.
void ensureGlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The bytes are taken as unsigned char because std::tolower is undefined for negative values other
// than EOF.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

// Handed to the callbacks as a raw pointer, so it must stay in place until curl_easy_perform
// returns.
struct Exchange {
    HttpResponse response;
    std::stop_token stop;
};

// May be called many times for one body, so it appends. Returning a count other than the one
// received would make libcurl abort the transfer.
std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto* ex = static_cast<Exchange*>(user);
    ex->response.body.append(data, size * count);
    return size * count;
}

// Receives one header line at a time, line ending included: "ETag: abc\r\n" is stored as "ETag"
// and "abc". The blank line that ends the headers has no colon and is skipped.
std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
    auto* ex = static_cast<Exchange*>(user);
    const std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        ex->response.headers.clear();  // a new answer (after a redirect or an interim 1xx)
        return size * count;
    }
    const auto colon = line.find(':');
    if (colon != std::string_view::npos && colon > 0) {
        ex->response.headers.emplace_back(std::string(trim(line.substr(0, colon))),
                                          std::string(trim(line.substr(colon + 1))));
    }
    return size * count;
}

// A non-zero result makes libcurl abort the transfer. performHttpRequest then sees the stop
// request and throws CancellationError.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* ex = static_cast<Exchange*>(user);
    return ex->stop.stop_requested() ? 1 : 0;
}

}  // namespace

std::optional<std::string> HttpResponse::header(std::string_view name) const {
    std::optional<std::string> found;
    for (const auto& [key, value] : headers) {
        if (equalsIgnoringCase(key, name)) found = value;
    }
    return found;
}

HttpResponse performHttpRequest(const HttpRequest& request, std::stop_token stop, const HttpTransportOptions& options) {
    ensureGlobalInit();
    if (stop.stop_requested()) throw CancellationError();

    const auto origin = urlOrigin(request.url);
    if (!origin) throw HttpTransportError(CURLE_URL_MALFORMAT, "The address could not be used.");

    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    if (!easy) throw HttpTransportError(CURLE_FAILED_INIT, "The network library could not start a request.");
    CURL* h = easy.get();

    Exchange exchange;
    exchange.stop = stop;
    char errorBuffer[CURL_ERROR_SIZE] = {};

    std::unique_ptr<curl_slist, SlistDeleter> headers;
    auto addHeader = [&](const std::string& line) {
        curl_slist* next = curl_slist_append(headers.get(), line.c_str());
        if (next == nullptr) throw HttpTransportError(CURLE_OUT_OF_MEMORY, "Out of memory.");
        (void)headers.release();
        headers.reset(next);
    };
    bool hasContentType = false;
    for (const auto& [name, value] : request.headers) {
        if (equalsIgnoringCase(name, "Content-Type")) hasContentType = true;
        addHeader(name + ": " + value);
    }
    if (request.body) {
        // A name with a colon and no value tells libcurl to leave out the header it would add
        // itself.
        if (!hasContentType) addHeader("Content-Type:");  // no form-encoding guess
        addHeader("Expect:");                             // no 100-continue round trip
    }

    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    // Keeps libcurl from using signals for timeouts, which is unsafe in a program with several
    // threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);
    // An idle limit, not a total timeout: a large report keeps flowing.
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, static_cast<long>(options.idleTimeout.count()));
    // Together with the next option: with the default of 60, a transfer slower than 1 byte per
    // second for 60 seconds is ended.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.idleTimeout.count()));
    curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);

    // A loopback address is reached directly: through no proxy, and the name
    // "localhost" at 127.0.0.1 without asking a resolver, which could answer
    // with a host elsewhere.
    std::unique_ptr<curl_slist, SlistDeleter> resolve;
    if (isLoopbackHost(origin->host)) {
        curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
        if (origin->host == "localhost") {
            resolve.reset(curl_slist_append(nullptr, ("localhost:" + std::to_string(origin->port) + ":127.0.0.1").c_str()));
            if (!resolve) throw HttpTransportError(CURLE_OUT_OF_MEMORY, "Out of memory.");
            curl_easy_setopt(h, CURLOPT_RESOLVE, resolve.get());
        }
    }

    // Redirects only onward to https (never downgrading); none at all from a
    // plain-http loopback address, where nothing legitimate redirects.
    if (request.followRedirects && origin->scheme == "https") {
        curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
        curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    }
    if (request.acceptContentEncoding) curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");

    if (request.method == "GET") {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "HEAD") {
        curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else if (request.method == "POST") {
        curl_easy_setopt(h, CURLOPT_POST, 1L);
    } else {
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    if (request.body) {
        // The explicit size lets a body contain zero bytes. libcurl keeps only the pointer to the
        // data, so the request must stay unchanged during the transfer.
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body->data());
    } else if (request.method == "POST") {
        // Without a size and data set here, libcurl would try to read the body of a POST through
        // its read callback.
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t{0});
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, "");
    }
    if (headers) curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &exchange);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &exchange);
    // Progress calls are off by default; without this line onProgress would not run and a stop
    // could not interrupt a transfer.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &exchange);

    const CURLcode rc = curl_easy_perform(h);
    if (rc != CURLE_OK) {
        // Checked before the error code, so a failure after a stop request counts as a
        // cancellation whatever its cause. A transfer that still completes returns its response.
        if (stop.stop_requested()) throw CancellationError();
        std::string description = "The request to " + origin->host + " failed: " + curl_easy_strerror(rc);
        if (errorBuffer[0] != '\0') description += std::string(" (") + errorBuffer + ")";
        description += ".";
        throw HttpTransportError(static_cast<int>(rc), description);
    }
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    exchange.response.status = static_cast<int>(status);
    return std::move(exchange.response);
}

}  // namespace qelt
