// The report downloads of QeltClient: sales, subscription and finance reports
// and analytics segments arrive gzip-compressed and are returned as text.

#include "core/GzipInflater.h"
#include "core/QeltClient.h"

namespace qelt {

std::string QeltClient::downloadReport(const QueryItems& query, std::stop_token stop) {
    return downloadGzipReport("v1/salesReports", query, std::move(stop));
}

std::string QeltClient::downloadFinanceReport(const QueryItems& query, std::stop_token stop) {
    return downloadGzipReport("v1/financeReports", query, std::move(stop));
}

std::string QeltClient::downloadGzipReport(std::string_view path, const QueryItems& query, std::stop_token stop) {
    HttpRequest request;
    request.url = makeURL(path, query, /*alwaysQuery=*/true);
    request.headers = {{"Authorization", "Bearer " + m_jwt->token()}, {"Accept", "application/a-gzip"}};
    // No rate-limit retry here: a 429 fails at once, so a sync job can move on.
    const HttpResponse response = send(std::move(request), stop);
    throwIfNeeded(response);
    return GzipInflater::inflate(response.body);
}

std::string QeltClient::downloadFromURL(const std::string& url, std::stop_token stop) {
    // A presigned download address: nothing of ours is sent along.
    HttpRequest request;
    request.url = url;
    const HttpResponse response = send(std::move(request), stop);
    throwIfNeeded(response);
    return GzipInflater::inflate(response.body);
}

}  // namespace qelt
