#include "core/QeltClient.h"

#include "base/FirstFailure.h"

#include "base/Utf8.h"

#include <charconv>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <utility>

#include <openssl/crypto.h>

namespace qelt {

namespace {

// Deeper nesting than any App Store Connect document has; refused so a
// hostile answer cannot run the reader out of stack.
constexpr int kMaxJSONDepth = 256;

constexpr const char* kExpectedObject = "Expected JSON object";

bool holdsNul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// The reader's own parse messages name byte offsets and its internals: a body
// that is not JSON is reported like any other answer that is no object.
nlohmann::json parseJSON(const std::string& body) {
    // The reader takes a NUL byte for the end of the text and would decode
    // only the part before it.
    if (holdsNul(body)) throw QeltAPIError::decoding(kExpectedObject);
    try {
        return nlohmann::json::parse(body, [](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
            if (depth > kMaxJSONDepth) throw QeltAPIError::decoding("JSON nested too deeply");
            return true;
        });
    } catch (const nlohmann::json::parse_error&) {
        throw QeltAPIError::decoding(kExpectedObject);
    }
}

std::optional<QeltAppSummary> appFromResource(const nlohmann::json& element) {
    if (!element.is_object()) return std::nullopt;
    const auto id = element.find("id");
    const auto attributes = element.find("attributes");
    if (id == element.end() || !id->is_string() || attributes == element.end() || !attributes->is_object()) {
        return std::nullopt;
    }
    const auto name = attributes->find("name");
    const auto bundleId = attributes->find("bundleId");
    if (name == attributes->end() || !name->is_string() || bundleId == attributes->end() || !bundleId->is_string()) {
        return std::nullopt;
    }
    QeltAppSummary app;
    app.id = id->get<std::string>();
    app.name = name->get<std::string>();
    app.bundleId = bundleId->get<std::string>();
    if (const auto sku = attributes->find("sku"); sku != attributes->end() && sku->is_string()) {
        app.sku = sku->get<std::string>();
    }
    return app;
}

// A path segment as sent: percent-encoded, and "." / ".." encoded too so a
// user-typed id can never climb out of the API path.
std::string encodeSegment(std::string_view segment) {
    if (segment == ".") return "%2E";
    if (segment == "..") return "%2E%2E";
    return percentEncode(segment);
}

}  // namespace

const nlohmann::json* JSONObject::operator[](std::string_view member) const {
    if (!value.is_object()) return nullptr;
    const auto it = value.find(member);
    return it == value.end() ? nullptr : &*it;
}

std::optional<std::string> JSONObject::string(std::string_view member) const {
    const nlohmann::json* v = (*this)[member];
    if (v == nullptr || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

void sleepFor(std::chrono::nanoseconds duration, std::stop_token stop) {
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    wake.wait_for(lock, stop, duration, [] { return false; });
}

std::chrono::nanoseconds rateLimitDelay(const HttpResponse& response, int attempt) {
    const std::chrono::nanoseconds fixed = std::chrono::seconds(2 * attempt + 2);
    const auto header = response.header("Retry-After");
    if (!header) return fixed;
    std::string_view text = *header;
    if (text.size() > 1 && text.front() == '+' && text[1] != '-') text.remove_prefix(1);
    double seconds = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    if (ec != std::errc() || end != text.data() + text.size()) return fixed;  // e.g. an HTTP date
    // Negative, not finite, or beyond a 64-bit count of nanoseconds: the fixed back-off.
    if (!std::isfinite(seconds) || seconds < 0 ||
        seconds * 1e9 >= static_cast<double>(std::numeric_limits<std::int64_t>::max())) {
        return fixed;
    }
    return std::chrono::nanoseconds(static_cast<std::int64_t>(std::llround(seconds * 1e9)));
}

QeltClient::QeltClient(QeltCredentials credentials, QeltClientOptions options)
    : m_credentials(std::move(credentials)), m_options(std::move(options)) {
    if (!m_options.clock) m_options.clock = systemClock();
    if (!m_options.sleeper) m_options.sleeper = sleepFor;
    m_jwt = std::make_unique<JWTGenerator>(m_credentials, m_options.clock);
}

QeltClient::~QeltClient() {
    // The key text is a secret: leave no copy of it in freed memory.
    OPENSSL_cleanse(m_credentials.privateKeyPEM.data(), m_credentials.privateKeyPEM.size());
}

std::string QeltClient::makeURL(std::string_view path, const QueryItems& query, bool alwaysQuery) const {
    std::string url = m_options.baseURL;
    const auto origin = urlOrigin(url);
    if (!origin || url.find_first_of("?#") != std::string::npos) throw QeltAPIError::invalidURL();
    if (url.empty() || url.back() != '/') url.push_back('/');
    bool first = true;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t slash = path.find('/', start);
        if (slash == std::string_view::npos) slash = path.size();
        const std::string_view segment = path.substr(start, slash - start);
        if (!segment.empty()) {
            if (!first) url.push_back('/');
            url += encodeSegment(segment);
            first = false;
        }
        start = slash + 1;
    }
    if (!query.empty() || alwaysQuery) {
        url.push_back('?');
        bool firstItem = true;
        for (const auto& item : query) {
            if (!firstItem) url.push_back('&');
            firstItem = false;
            url += percentEncode(item.name);
            if (item.value) {
                url.push_back('=');
                url += percentEncode(*item.value);
            }
        }
    }
    if (!urlOrigin(url)) throw QeltAPIError::invalidURL();
    return url;
}

void QeltClient::checkTransport(const std::string& url) const {
    const auto origin = urlOrigin(url);
    if (!origin) throw QeltAPIError::invalidURL();
    if (!isAllowedTransport(*origin)) {
        throw UnsafeURLError("Refused to send a request over plain http to " + origin->host +
                             ": only https, or http to this computer, is allowed.");
    }
}

void QeltClient::checkSameOrigin(const std::string& url) const {
    const auto base = urlOrigin(m_options.baseURL);
    const auto target = urlOrigin(url);
    if (!base) throw QeltAPIError::invalidURL();
    if (!target || !(*base == *target)) {
        throw UnsafeURLError("Refused to follow an App Store Connect link to " +
                             (target ? target->text() : std::string("an unreadable address")) +
                             ": it would carry the API token away from " + base->text() + ".");
    }
}

bool QeltClient::isSameOrigin(const std::string& url) const {
    const auto base = urlOrigin(m_options.baseURL);
    const auto target = urlOrigin(url);
    return base && target && *base == *target;
}

HttpResponse QeltClient::send(HttpRequest request, std::stop_token stop) {
    checkTransport(request.url);
    HttpTransportOptions transport;
    transport.idleTimeout = m_options.idleTimeout;
    return performHttpRequest(request, std::move(stop), transport);
}

void QeltClient::throwIfNeeded(const HttpResponse& response) {
    const int status = response.status;
    if (status >= 200 && status <= 299) return;
    const std::string bodyText = utf8::isValid(response.body) ? response.body : std::string();
    // An error body that does not read as JSON (the reader returns a
    // discarded value, never throws here) is reported as text.
    std::string message = bodyText;
    const nlohmann::json doc = holdsNul(bodyText)
                                   ? nlohmann::json(nlohmann::json::value_t::discarded)
                                   : nlohmann::json::parse(bodyText, nullptr, /*allow_exceptions=*/false);
    if (doc.is_object()) {
        const auto errors = doc.find("errors");
        if (errors != doc.end() && errors->is_array() && !errors->empty() && errors->front().is_object()) {
            bool allObjects = true;
            for (const auto& e : *errors) allObjects = allObjects && e.is_object();
            const auto& first = errors->front();
            const auto detail = first.find("detail");
            const auto title = first.find("title");
            if (allObjects) {
                if (detail != first.end() && detail->is_string()) message = detail->get<std::string>();
                else if (title != first.end() && title->is_string()) message = title->get<std::string>();
            }
        }
    }
    switch (status) {
        case 403: throw QeltAPIError::forbidden(message);
        case 404: throw QeltAPIError::notFound(message);
        case 410: throw QeltAPIError::gone(message);
        case 429: throw QeltAPIError::rateLimited();
        default: throw QeltAPIError::http(status, message, bodyText);
    }
}

JSONObject QeltClient::requestJSON(const std::string& url, const char* method, const nlohmann::json* body,
                                   std::stop_token stop) {
    std::optional<std::string> bodyText;
    if (body != nullptr) bodyText = body->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    for (int attempt = 0;; ++attempt) {
        if (stop.stop_requested()) throw CancellationError();
        HttpRequest request;
        request.method = method;
        request.url = url;
        request.headers = {{"Authorization", "Bearer " + m_jwt->token()}, {"Content-Type", "application/json"}};
        request.body = bodyText;
        request.acceptContentEncoding = true;
        const HttpResponse response = send(std::move(request), stop);
        if (response.status == 429 && attempt <= 3) {
            m_options.sleeper(rateLimitDelay(response, attempt), stop);
            if (stop.stop_requested()) throw CancellationError();
            continue;
        }
        throwIfNeeded(response);
        if (response.body.empty()) return JSONObject{};
        nlohmann::json parsed = parseJSON(response.body);
        if (!parsed.is_object()) throw QeltAPIError::decoding(kExpectedObject);
        return JSONObject(std::move(parsed));
    }
}

JSONObject QeltClient::getJSON(std::string_view path, const QueryItems& query, std::stop_token stop) {
    return requestJSON(makeURL(path, query), "GET", nullptr, std::move(stop));
}

JSONObject QeltClient::getJSONAbsolute(const std::string& absoluteURL, std::stop_token stop) {
    checkSameOrigin(absoluteURL);
    return requestJSON(absoluteURL, "GET", nullptr, std::move(stop));
}

JSONObject QeltClient::postJSON(std::string_view path, const nlohmann::json& body, std::stop_token stop) {
    return requestJSON(makeURL(path, {}), "POST", &body, std::move(stop));
}

void QeltClient::paginate(std::string_view path, const QueryItems& query, int maxPages, const PageHandler& onPage,
                          std::stop_token stop) {
    if (maxPages <= 0) return;
    std::optional<std::string> next = makeURL(path, query);
    paginateFrom(next, maxPages, onPage, std::move(stop));
}

void QeltClient::paginateFrom(std::optional<std::string>& next, int maxPages, const PageHandler& onPage,
                              std::stop_token stop) {
    paginateFromWithNext(
        next, maxPages, [&](const nlohmann::json& data, const std::optional<std::string>&) { return onPage(data); },
        std::move(stop));
}

void QeltClient::paginateFromWithNext(std::optional<std::string>& next, int maxPages, const PageAndNextHandler& onPage,
                                      std::stop_token stop) {
    if (maxPages <= 0 || !next) return;
    // A kept address carries the bearer token like any link.
    checkSameOrigin(*next);
    for (int count = 0; next && count < maxPages; ++count) {
        const JSONObject page = requestJSON(*next, "GET", nullptr, stop);
        const nlohmann::json* data = page["data"];
        static const nlohmann::json kEmpty = nlohmann::json::array();
        std::optional<std::string> following;
        // The link carries the bearer token: only to our own API origin. A
        // refused link cuts the listing short, which the caller must hear of
        // rather than take the pages read for all there is.
        FirstFailure refused;
        const nlohmann::json* links = page["links"];
        if (links != nullptr && links->is_object()) {
            const auto it = links->find("next");
            if (it != links->end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
                std::string link = it->get<std::string>();
                if (refused.attempt([&] { checkSameOrigin(link); })) following = std::move(link);
            }
        }
        // Past a refused link nothing can be read: the listing goes on at this page.
        if (!onPage(data != nullptr && data->is_array() ? *data : kEmpty, refused ? next : following)) {
            next.reset();
            return;
        }
        if (refused) {
            refused.log("paging stopped");  // the address itself, for the log only
            throw UnsafeURLError(std::string(kForeignNextLinkText));
        }
        next = std::move(following);
    }
}

std::vector<QeltAppSummary> QeltClient::listApps(std::stop_token stop) {
    const JSONObject result = getJSON("v1/apps", {{"limit", "200"}}, std::move(stop));
    std::vector<QeltAppSummary> apps;
    const nlohmann::json* data = result["data"];
    if (data == nullptr || !data->is_array()) return apps;
    for (const auto& element : *data) {
        if (auto app = appFromResource(element)) apps.push_back(std::move(*app));
    }
    return apps;
}

std::optional<QeltAppSummary> QeltClient::findApp(std::string_view bundleId, std::stop_token stop) {
    const JSONObject result =
        getJSON("v1/apps", {{"filter[bundleId]", std::string(bundleId)}, {"limit", "1"}}, std::move(stop));
    const nlohmann::json* data = result["data"];
    if (data == nullptr || !data->is_array() || data->empty()) return std::nullopt;
    return appFromResource(data->front());
}

}  // namespace qelt
