/*
 * Answers the fake's sales report requests from a table of days that tests can change while
 * requests are running. Setters and the route handler meet in one State behind a mutex. SALES
 * requests are recorded and answered from their day's sequence or the fallback, and other report
 * types go to a separate handler. The convenience setters all end in setDaySequence.
 */
#include "support/SalesReportServer.h"

#include <thread>

namespace qelt::test {

// Owned jointly by the server object and the route handler, so requests still work after the
// server object is gone.
struct SalesReportServer::State {
    mutable std::mutex mutex;
    // A stored sequence is never empty, since setDaySequence turns empty ones away; the handler's
    // size() - 1 relies on that.
    std::map<std::string, std::vector<FakeResponse>> days;  // a sequence per day
    std::map<std::string, std::size_t> served;
    FakeResponse fallback = FakeResponse::gzip(salesSummaryText({}));
    std::chrono::microseconds latency{0};
    FakeHandler others;
    std::vector<std::string> requested;
    std::vector<std::pair<std::string, std::string>> lastQuery;
};

SalesReportServer::SalesReportServer(FakeAppStoreConnect& fake) : m_state(std::make_shared<State>()) {
    fake.route("GET", "/v1/salesReports", [state = m_state](const FakeRequest& request) {
        if (request.queryValue("filter[reportType]").value_or("") != "SALES") {
            FakeHandler others;
            {
                std::lock_guard lock(state->mutex);
                // Copied under the lock and called outside it, so the handler may itself use the
                // setters without a deadlock.
                others = state->others;
            }
            return others ? others(request) : FakeResponse::appleError(404);
        }
        const std::string day = request.queryValue("filter[reportDate]").value_or("");
        FakeResponse response;
        std::chrono::microseconds latency{0};
        {
            std::lock_guard lock(state->mutex);
            state->requested.push_back(day);
            state->lastQuery = request.query;
            latency = state->latency;
            const auto it = state->days.find(day);
            if (it == state->days.end()) {
                response = state->fallback;
            } else {
                std::size_t& n = state->served[day];
                // Past the end the last response repeats: with two responses, requests get the
                // first, the second, then the second again.
                response = it->second[std::min(n, it->second.size() - 1)];
                ++n;
            }
        }
        // Sleeping after the lock is released lets slow requests overlap instead of queueing.
        if (latency.count() > 0) std::this_thread::sleep_for(latency);
        return response;
    });
}

void SalesReportServer::setDay(const std::string& day, const std::vector<SalesSummaryRow>& rows) {
    setDayText(day, salesSummaryText(rows));
}

void SalesReportServer::setDayText(const std::string& day, const std::string& text) {
    setDayResponse(day, FakeResponse::gzip(text));
}

void SalesReportServer::setDayResponse(const std::string& day, FakeResponse response) {
    setDaySequence(day, {std::move(response)});
}

void SalesReportServer::setDaySequence(const std::string& day, std::vector<FakeResponse> responses) {
    // An empty sequence is ignored, and the day keeps what it had.
    if (responses.empty()) return;
    std::lock_guard lock(m_state->mutex);
    m_state->days[day] = std::move(responses);
    // Forgets how many were served, so the new sequence starts at its first response.
    m_state->served.erase(day);
}

void SalesReportServer::setDefault(FakeResponse response) {
    std::lock_guard lock(m_state->mutex);
    m_state->fallback = std::move(response);
}

void SalesReportServer::setOtherReportTypes(FakeHandler handler) {
    std::lock_guard lock(m_state->mutex);
    m_state->others = std::move(handler);
}

void SalesReportServer::setLatency(std::chrono::microseconds latency) {
    std::lock_guard lock(m_state->mutex);
    m_state->latency = latency;
}

std::vector<std::string> SalesReportServer::requestedDays() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->requested;
}

std::vector<std::pair<std::string, std::string>> SalesReportServer::lastQuery() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->lastQuery;
}

// Clears only the list of days. The last query and each day's place in its sequence stay.
void SalesReportServer::clearRequests() {
    std::lock_guard lock(m_state->mutex);
    m_state->requested.clear();
}

SalesSummaryRow salesRow(const std::string& appleId, const std::string& day, int units, const std::string& territory) {
    SalesSummaryRow row;
    row.appleIdentifier = appleId;
    row.sku = "sku." + appleId;
    row.title = "App " + appleId;
    row.units = std::to_string(units);
    row.countryCode = territory;
    // Reorders "2026-02-01" into "02/01/2026". A day of any other length leaves the row's default
    // dates in place.
    if (day.size() == 10) {
        row.beginDate = day.substr(5, 2) + "/" + day.substr(8, 2) + "/" + day.substr(0, 4);
        row.endDate = row.beginDate;
    }
    return row;
}

}  // namespace qelt::test
