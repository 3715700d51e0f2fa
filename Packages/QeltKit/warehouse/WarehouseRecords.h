#pragma once
// Plain value records that the warehouse's operations take and return.
// Field names follow the table columns they map to (see Warehouse.h).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qelt {

// One row of sync_state. A stored NULL reads back as an absent value.
struct SyncStateRow {
    std::string appId{};
    std::string source{};  // a DataSourceKind raw value
    std::optional<std::string> lastSyncedAt{};
    std::optional<std::string> lastCursor{};
    std::optional<std::string> status{};  // a SyncSourceState raw value
    std::optional<std::string> lastError{};
    bool operator==(const SyncStateRow&) const = default;
};

// One pending row of sync_requests.
struct SyncRequestRow {
    std::int64_t id = 0;
    std::optional<std::string> appId{};
    std::optional<std::string> source{};
    bool operator==(const SyncRequestRow&) const = default;
};

// Report days of one source and report type: the number of days in each
// settled or pending status, and the first and last day that is ok or empty.
struct ReportDayStats {
    std::int64_t ok = 0;
    std::int64_t empty = 0;
    std::int64_t gone = 0;
    std::int64_t pending = 0;
    std::optional<std::string> minDate{};
    std::optional<std::string> maxDate{};
    bool operator==(const ReportDayStats&) const = default;
};

struct IAPLocalizationRow {
    std::string locale{};
    std::optional<std::string> name{};
    std::optional<std::string> description{};
    bool operator==(const IAPLocalizationRow&) const = default;
};

// One product of an app's in-app purchase catalogue.
struct IAPProductRow {
    std::string iapId{};
    std::optional<std::string> referenceName{};
    std::optional<std::string> productId{};
    std::optional<std::string> iapType{};
    std::optional<std::string> state{};
    std::optional<std::string> subscriptionPeriod{};
    bool familySharable = false;
    std::vector<IAPLocalizationRow> localizations{};
    bool operator==(const IAPProductRow&) const = default;
};

// Rows of the batch upserts; each mirrors the arguments of the single-row
// upsert of the same name, in the same order.

struct ReviewRow {
    std::string id{};
    std::string appId{};
    std::int64_t rating = 0;
    std::optional<std::string> title{};
    std::optional<std::string> body{};
    std::optional<std::string> territory{};
    std::optional<std::string> nickname{};
    std::optional<std::string> createdDate{};
};

struct ReviewSummaryRow {
    std::string appId{};
    std::string platform{};
    std::string territory{};
    std::optional<std::string> text{};
    std::optional<std::string> appleCreated{};
};

struct SubscriptionEventRow {
    std::string appId{};
    std::string eventDate{};
    std::optional<std::string> subscriptionName{};
    std::string subscriptionAppleId{};
    std::string eventType{};
    std::string territory{};
    std::int64_t quantity = 0;
    double proceeds = 0;
    std::optional<std::string> currency{};
};

struct SubscriberSnapshotRow {
    std::string appId{};
    std::string date{};
    std::string name{};
    std::int64_t activeCount = 0;
};

struct SubscriptionSummaryRow {
    std::string appId{};
    std::string date{};
    std::string name{};
    std::string territory{};
    std::int64_t activeCount = 0;
    std::optional<double> customerPrice{};
    std::optional<double> proceeds{};
    std::optional<std::string> currency{};
};

struct AnalyticsMetricRow {
    std::string appId{};
    std::string date{};
    std::string granularity{};
    std::string name{};
    std::string territory{};
    std::string sourceType{};
    std::string device{};
    std::string pageType{};
    std::string engagementType{};
    std::string platformVersion{};
    double value = 0;
};

struct SalesMetricRow {
    std::string appId{};
    std::string reportDate{};
    std::string sku{};
    std::string productType{};
    std::string territory{};
    std::int64_t units = 0;
    std::optional<double> customerPrice{};
    std::optional<double> developerProceeds{};
    std::optional<std::string> currency{};  // of developerProceeds ("Currency of Proceeds")
    std::optional<std::string> appleIdentifier{};
    std::optional<std::string> title{};
    std::optional<std::string> customerCurrency{};  // of customerPrice
    bool operator==(const SalesMetricRow&) const = default;
};

struct FinanceEventRow {
    std::string vendorNumber{};
    std::string fiscalYear{};
    std::string fiscalPeriod{};
    std::string regionCode{};
    std::optional<std::string> startDate{};
    std::optional<std::string> endDate{};
    std::optional<std::string> appleIdentifier{};
    std::optional<std::string> vendorIdentifier{};
    std::optional<std::int64_t> quantity{};
    std::optional<double> partnerShare{};
    std::optional<std::string> currency{};
    std::optional<std::string> productTypeId{};
    std::optional<std::string> country{};
    std::optional<std::string> appName{};
};

}  // namespace qelt
