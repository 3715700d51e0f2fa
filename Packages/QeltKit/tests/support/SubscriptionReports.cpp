/*
 * Builds the text of three daily subscription reports and serves report downloads from a fake
 * server. Each text function pairs a column list with row structs through TsvReport, so a column
 * and its value are matched by position alone. A test usually makes rows with the small row
 * helpers, turns them into text and hands that to VendorReportServer, which compresses it and
 * stores it by type and date. The server object and its two routes share one State, whose mutex
 * guards the stored answers and the request log.
 */
#include "support/SubscriptionReports.h"

namespace qelt::test {

// The list is built on the first call and lives until the program ends, so callers may keep the
// reference. Its 28 names must stay in the same order as the values pushed in
// subscriptionEventText(); a name added or moved here alone shifts the values after it under the
// wrong headings.
const std::vector<std::string>& subscriptionEventColumns() {
    static const std::vector<std::string> columns = {
        "Event Date",
        "Event",
        "App Name",
        "App Apple ID",
        "Subscription Name",
        "Subscription Apple ID",
        "Subscription Group ID",
        "Standard Subscription Duration",
        "Subscription Offer Type",
        "Subscription Offer Duration",
        "Marketing Opt-In",
        "Marketing Opt-In Duration",
        "Preserved Pricing",
        "Proceeds Reason",
        "Promotional Offer Name",
        "Promotional Offer ID",
        "Consecutive Paid Periods",
        "Original Start Date",
        "Device",
        "Client",
        "State",
        "Country",
        "Previous Subscription Name",
        "Previous Subscription Apple ID",
        "Days Before Canceling",
        "Cancellation Reason",
        "Days Canceled",
        "Quantity",
    };
    return columns;
}

// These 32 names go with the values in subscriptionText(). Client comes before Device here, while
// the event report has Device before Client, so a block of columns cannot be copied from one list
// to the other unchecked.
const std::vector<std::string>& subscriptionColumns() {
    static const std::vector<std::string> columns = {
        "App Name",
        "App Apple ID",
        "Subscription Name",
        "Subscription Apple ID",
        "Subscription Group ID",
        "Standard Subscription Duration",
        "Subscription Offer Name",
        "Promotional Offer ID",
        "Customer Price",
        "Customer Currency",
        "Developer Proceeds",
        "Proceeds Currency",
        "Preserved Pricing",
        "Proceeds Reason",
        "Client",
        "Device",
        "State",
        "Country",
        "Active Standard Price Subscriptions",
        "Active Free Trial Introductory Offer Subscriptions",
        "Active Pay Up Front Introductory Offer Subscriptions",
        "Active Pay As You Go Introductory Offer Subscriptions",
        "Marketing Opt-Ins",
        "Billing Retry",
        "Grace Period",
        "Free Trial Promotional Offer Subscriptions",
        "Pay Up Front Promotional Offer Subscriptions",
        "Pay As You Go Promotional Offer Subscriptions",
        "Free Trial Offer Code Subscriptions",
        "Pay Up Front Offer Code Subscriptions",
        "Pay As You Go Offer Code Subscriptions",
        "Subscribers",
    };
    return columns;
}

// These 25 names go with the values in subscriberText(). This report has neither a Device nor a
// State column, so Country follows Client directly.
const std::vector<std::string>& subscriberColumns() {
    static const std::vector<std::string> columns = {
        "Event Date",
        "App Name",
        "App Apple ID",
        "Subscription Name",
        "Subscription Apple ID",
        "Subscription Group ID",
        "Standard Subscription Duration",
        "Subscription Offer Name",
        "Promotional Offer ID",
        "Subscription Offer Type",
        "Subscription Offer Duration",
        "Marketing Opt-In Duration",
        "Customer Price",
        "Customer Currency",
        "Developer Proceeds",
        "Proceeds Currency",
        "Preserved Pricing",
        "Proceeds Reason",
        "Client",
        "Country",
        "Subscriber ID",
        "Subscriber ID Reset",
        "Refund",
        "Purchase Date",
        "Units",
    };
    return columns;
}

// Values are written as the strings the rows hold, with no check or conversion, so a test can put
// malformed numbers or dates into a report. With no rows the report still gets its columns. A new
// field needs a member in the row struct, a name in subscriptionEventColumns() and a value at the
// same position here.
std::string subscriptionEventText(const std::vector<SubscriptionEventRow>& rows) {
    TsvReport report;
    report.columns = subscriptionEventColumns();
    for (const auto& r : rows)
        report.rows.push_back({r.eventDate,
                               r.event,
                               r.appName,
                               r.appAppleId,
                               r.subscriptionName,
                               r.subscriptionAppleId,
                               r.subscriptionGroupId,
                               r.standardSubscriptionDuration,
                               r.subscriptionOfferType,
                               r.subscriptionOfferDuration,
                               r.marketingOptIn,
                               r.marketingOptInDuration,
                               r.preservedPricing,
                               r.proceedsReason,
                               r.promotionalOfferName,
                               r.promotionalOfferId,
                               r.consecutivePaidPeriods,
                               r.originalStartDate,
                               r.device,
                               r.client,
                               r.state,
                               r.country,
                               r.previousSubscriptionName,
                               r.previousSubscriptionAppleId,
                               r.daysBeforeCanceling,
                               r.cancellationReason,
                               r.daysCanceled,
                               r.quantity});
    return report.text();
}

// The counts are strings as well and nothing adds them up: `subscribers` is written as given, even
// if it disagrees with the active counts before it.
std::string subscriptionText(const std::vector<SubscriptionRow>& rows) {
    TsvReport report;
    report.columns = subscriptionColumns();
    for (const auto& r : rows)
        report.rows.push_back({r.appName,
                               r.appAppleId,
                               r.subscriptionName,
                               r.subscriptionAppleId,
                               r.subscriptionGroupId,
                               r.standardSubscriptionDuration,
                               r.subscriptionOfferName,
                               r.promotionalOfferId,
                               r.customerPrice,
                               r.customerCurrency,
                               r.developerProceeds,
                               r.proceedsCurrency,
                               r.preservedPricing,
                               r.proceedsReason,
                               r.client,
                               r.device,
                               r.state,
                               r.country,
                               r.activeStandard,
                               r.activeFreeTrial,
                               r.activePayUpFront,
                               r.activePayAsYouGo,
                               r.marketingOptIns,
                               r.billingRetry,
                               r.gracePeriod,
                               r.freeTrialPromotional,
                               r.payUpFrontPromotional,
                               r.payAsYouGoPromotional,
                               r.freeTrialOfferCode,
                               r.payUpFrontOfferCode,
                               r.payAsYouGoOfferCode,
                               r.subscribers});
    return report.text();
}

// Follows the order of subscriberColumns(), where the offer type, offer duration and opt-in
// duration sit between the promotional offer ID and the customer price.
std::string subscriberText(const std::vector<SubscriberRow>& rows) {
    TsvReport report;
    report.columns = subscriberColumns();
    for (const auto& r : rows)
        report.rows.push_back({r.eventDate,
                               r.appName,
                               r.appAppleId,
                               r.subscriptionName,
                               r.subscriptionAppleId,
                               r.subscriptionGroupId,
                               r.standardSubscriptionDuration,
                               r.subscriptionOfferName,
                               r.promotionalOfferId,
                               r.subscriptionOfferType,
                               r.subscriptionOfferDuration,
                               r.marketingOptInDuration,
                               r.customerPrice,
                               r.customerCurrency,
                               r.developerProceeds,
                               r.proceedsCurrency,
                               r.preservedPricing,
                               r.proceedsReason,
                               r.client,
                               r.country,
                               r.subscriberId,
                               r.subscriberIdReset,
                               r.refund,
                               r.purchaseDate,
                               r.units});
    return report.text();
}

// Fields not set here keep the struct's defaults. That includes originalStartDate, which stays at
// "2026-03-14" whatever `day` is, so a test that depends on the start date has to set it on the
// returned row.
SubscriptionEventRow subscriptionEvent(const std::string& appAppleId, const std::string& day, const std::string& event,
                                       int quantity, const std::string& country) {
    SubscriptionEventRow row;
    row.appAppleId = appAppleId;
    row.eventDate = day;
    row.event = event;
    row.quantity = std::to_string(quantity);
    row.country = country;
    // Derived from the app so that rows of different apps never share a subscription ID: app "111"
    // gets "sub.111". subscriptionRow() uses the same rule, which lets event rows and subscription
    // rows of one app match.
    row.subscriptionAppleId = "sub." + appAppleId;
    return row;
}

// `standard` fills both the active standard count and the subscriber count, which agree because
// the other active counts stay at "0". A test that raises one of those has to adjust `subscribers`
// itself. The ID depends on the app alone, so two names under one app get the same subscription
// ID.
SubscriptionRow subscriptionRow(const std::string& appAppleId, const std::string& name, int standard,
                                const std::string& country) {
    SubscriptionRow row;
    row.appAppleId = appAppleId;
    row.subscriptionName = name;
    row.subscriptionAppleId = "sub." + appAppleId;
    row.activeStandard = std::to_string(standard);
    row.subscribers = std::to_string(standard);
    row.country = country;
    return row;
}

// ---- VendorReportServer -----------------------------------------------------

struct VendorReportServer::State {
    // Guards the three containers below, which server threads and the test use at the same time.
    mutable std::mutex mutex;
    // Keyed by (report type, report date). The request path is not part of the key, so the sales
    // and finance routes draw on the same entries.
    std::map<std::pair<std::string, std::string>, FakeResponse> responses;
    std::map<std::string, FakeResponse> defaults;
    std::vector<std::pair<std::string, std::string>> requested;

    // Logs the request before looking for an answer, so requests that end in an error are recorded
    // too. A missing query item counts as an empty string, both in the log and in the lookup. The
    // answer is copied out while the lock is held, so a later change by the test cannot affect it.
    FakeResponse answer(const FakeRequest& request) {
        const std::string type = request.queryValue("filter[reportType]").value_or("");
        const std::string date = request.queryValue("filter[reportDate]").value_or("");
        std::lock_guard lock(mutex);
        requested.emplace_back(type, date);
        // An exact entry wins over the type's default, and the 404 is the last resort. With a
        // report set for ("SALES", "2026-03-14") and a default for "SALES", a request for
        // "2026-03-15" gets the default, while another type without entries gets the 404.
        if (auto it = responses.find({type, date}); it != responses.end()) return it->second;
        if (auto it = defaults.find(type); it != defaults.end()) return it->second;
        return FakeResponse::appleError(404, "There were no sales for the date specified.");
    }
};

VendorReportServer::VendorReportServer(FakeAppStoreConnect& fake) : m_state(std::make_shared<State>()) {
    // The handler captures this copy of the shared pointer rather than `this`, so the routes can
    // still answer after the VendorReportServer object is gone.
    auto state = m_state;
    auto handler = [state](const FakeRequest& request) { return state->answer(request); };
    fake.route("GET", "/v1/salesReports", handler);
    fake.route("GET", "/v1/financeReports", handler);
}

// Compresses before setResponse() takes the lock. Locking here as well would deadlock, because
// std::mutex is not recursive.
void VendorReportServer::setReport(const std::string& reportType, const std::string& date, const std::string& text) {
    setResponse(reportType, date, FakeResponse::gzip(text));
}

// Replaces an earlier answer for the same type and date; requests from then on get the new one.
void VendorReportServer::setResponse(const std::string& reportType, const std::string& date, FakeResponse response) {
    std::lock_guard lock(m_state->mutex);
    m_state->responses[{reportType, date}] = std::move(response);
}

void VendorReportServer::setDefault(const std::string& reportType, FakeResponse response) {
    std::lock_guard lock(m_state->mutex);
    m_state->defaults[reportType] = std::move(response);
}

// Returns a copy, so the caller can go through it without the lock while further requests are
// being logged.
std::vector<std::pair<std::string, std::string>> VendorReportServer::requested() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->requested;
}

// Repeated requests for a date stay in the list, which lets a test count retries.
std::vector<std::string> VendorReportServer::requestedDates(const std::string& reportType) const {
    std::lock_guard lock(m_state->mutex);
    std::vector<std::string> out;
    for (const auto& [type, date] : m_state->requested)
        if (type == reportType) out.push_back(date);
    return out;
}

// Empties the log only; the stored answers and defaults keep being served.
void VendorReportServer::clearRequests() {
    std::lock_guard lock(m_state->mutex);
    m_state->requested.clear();
}

}  // namespace qelt::test
