#pragma once
// The daily sales summaries (filter[reportType] SALES) of one fake vendor, served on a
// FakeAppStoreConnect at "/v1/salesReports" the way App Store Connect serves
// them: one gzip report per day (filter[reportDate]), or the error a test set
// for that day. Days without an entry get the default answer (a report with
// the header only, unless changed). Thread-safe: the server's threads read
// while the test writes.
//
//   FakeAppStoreConnect fake;
//   SalesReportServer sales(fake);
//   sales.setDay("2026-03-14", {SalesSummaryRow{...}});
//   sales.setDayResponse("2026-03-13", FakeResponse::appleError(404));

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/AppleReports.h"
#include "support/FakeAppStoreConnect.h"

namespace qelt::test {

class SalesReportServer final {
public:
    // Installs the route; the server must outlive nothing of this object's
    // state (the route holds it through a shared pointer).
    explicit SalesReportServer(FakeAppStoreConnect& fake);

    // The day's report: these rows, gzip-compressed.
    void setDay(const std::string& day, const std::vector<SalesSummaryRow>& rows);
    // The day's report text as given (gzip-compressed).
    void setDayText(const std::string& day, const std::string& text);
    // Any answer for the day (an error, a cut-off body, ...).
    void setDayResponse(const std::string& day, FakeResponse response);
    // Answers for the day one after another; the last one repeats.
    void setDaySequence(const std::string& day, std::vector<FakeResponse> responses);
    // The answer for days without an entry.
    void setDefault(FakeResponse response);
    // The same path serves the other report types (subscription reports...):
    // requests whose filter[reportType] is not "SALES" go to this handler
    // (default: 404) and are not recorded here.
    void setOtherReportTypes(FakeHandler handler);
    // Each answer waits this long first (for latency benchmarks).
    void setLatency(std::chrono::microseconds latency);

    // filter[reportDate] of every request, in order.
    [[nodiscard]] std::vector<std::string> requestedDays() const;
    // The query items of the last request.
    [[nodiscard]] std::vector<std::pair<std::string, std::string>> lastQuery() const;
    void clearRequests();

    struct State;

private:
    std::shared_ptr<State> m_state;
};

// A sales row of a product of the given app on a day ("yyyy-MM-dd" turned into
// Apple's MM/DD/YYYY), with the other columns at the builder's defaults.
[[nodiscard]] SalesSummaryRow salesRow(const std::string& appleId, const std::string& day, int units,
                                       const std::string& territory = "US");

}  // namespace qelt::test
