/*
 * Builds the table of calls that a query benchmark times. Each lambda fits one query's own run
 * signature to the common shape of warehouse, app id and period, passing nullopt or the classic
 * locale where the query wants more and ignoring the period where it takes none. Results go
 * through consume, so the cost of building JSON is part of the call; the outcome snapshot is the
 * exception, and its result is dropped as it is.
 */
#include "lib/BenchTools.h"

#include <locale>

#include "queries/ConversionFunnelQuery.h"
#include "queries/DataCatalogQuery.h"
#include "queries/SalesMetricsQuery.h"
#include "queries/FinanceReportsQuery.h"
#include "queries/IAPCatalogQuery.h"
#include "queries/OutcomesSnapshotQuery.h"
#include "queries/QueryHelpers.h"
#include "queries/ReviewAnalysisQuery.h"
#include "queries/SubscriptionHealthQuery.h"
#include "queries/SyncStatusQuery.h"

namespace qelt::bench {

namespace {

// Serialises the result and drops the string; the cast to void marks that as intended.
template <class R>
void consume(const R& result) {
    (void)QueryHelpers::jsonString(result);
}

}  // namespace

// Built on the first call and kept for the life of the program, so callers may hold the reference.
const std::vector<ToolCall>& benchTools() {
    static const std::vector<ToolCall> tools = {
        {"qelt_downloads", true,
         [](Warehouse& w, const std::string& a, int d) { consume(SalesMetrics::run(w, a, d, std::nullopt)); }},
        {"qelt_review_analysis", true,
         [](Warehouse& w, const std::string& a, int d) { consume(ReviewAnalysis::run(w, a, d)); }},
        {"qelt_conversion_funnel", true,
         [](Warehouse& w, const std::string& a, int d) { consume(ConversionFunnel::run(w, a, d, std::nullopt)); }},
        {"qelt_subscription_health", true,
         [](Warehouse& w, const std::string& a, int d) { consume(SubscriptionHealth::run(w, a, d)); }},
        {"qelt_finance_reports", false,
         [](Warehouse& w, const std::string& a, int d) { consume(FinanceReports::run(w, a, d)); }},
        {"qelt_iap_catalog", false, [](Warehouse& w, const std::string& a, int) { consume(IAPCatalog::run(w, a)); }},
        {"qelt_sync_status", false,
         [](Warehouse& w, const std::string& a, int) { consume(SyncStatusQuery::run(w, a)); }},
        {"qelt_data_catalog", false, [](Warehouse& w, const std::string& a, int) { consume(DataCatalog::run(w, a)); }},
        {"outcome snapshot (four cards)", true,
         [](Warehouse& w, const std::string& a, int d) {
             (void)OutcomesSnapshotQuery::run(w, a, d, std::locale::classic());
         }},
    };
    return tools;
}

}  // namespace qelt::bench
