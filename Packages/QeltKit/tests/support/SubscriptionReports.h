#pragma once
// Apple's daily subscription reports (v1/salesReports, version 1_3) for tests:
// the Subscription Event report (reportType SUBSCRIPTION_EVENT), the
// Subscription report (SUBSCRIPTION: active subscriptions per subscription,
// offer, price and country) and the Subscriber report (SUBSCRIBER, DETAILED),
// with Apple's column names. Row defaults describe one monthly subscription
// in the US.
//
// VendorReportServer serves any of the vendor's report downloads on a
// FakeAppStoreConnect, keyed by report type and date, so sales, subscription
// and finance reports can be served side by side.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/AppleReports.h"
#include "support/FakeAppStoreConnect.h"

namespace qelt::test {

struct SubscriptionEventRow {
    std::string eventDate = "2026-03-14";  // yyyy-MM-dd
    std::string event = "Subscribe";
    std::string appName = "Example App";
    std::string appAppleId = "1234567890";
    std::string subscriptionName = "Pro Monthly";
    std::string subscriptionAppleId = "6400000001";
    std::string subscriptionGroupId = "21000001";
    std::string standardSubscriptionDuration = "1 Month";
    std::string subscriptionOfferType;
    std::string subscriptionOfferDuration;
    std::string marketingOptIn;
    std::string marketingOptInDuration;
    std::string preservedPricing;
    std::string proceedsReason;
    std::string promotionalOfferName;
    std::string promotionalOfferId;
    std::string consecutivePaidPeriods = "1";
    std::string originalStartDate = "2026-03-14";
    std::string device = "iPhone";
    std::string client = "App Store";
    std::string state;
    std::string country = "US";
    std::string previousSubscriptionName;
    std::string previousSubscriptionAppleId;
    std::string daysBeforeCanceling;
    std::string cancellationReason;
    std::string daysCanceled;
    std::string quantity = "1";
};

struct SubscriptionRow {
    std::string appName = "Example App";
    std::string appAppleId = "1234567890";
    std::string subscriptionName = "Pro Monthly";
    std::string subscriptionAppleId = "6400000001";
    std::string subscriptionGroupId = "21000001";
    std::string standardSubscriptionDuration = "1 Month";
    std::string subscriptionOfferName;
    std::string promotionalOfferId;
    std::string customerPrice = "9.99";      // per subscription
    std::string customerCurrency = "USD";
    std::string developerProceeds = "6.99";  // per subscription
    std::string proceedsCurrency = "USD";
    std::string preservedPricing;
    std::string proceedsReason;
    std::string client = "App Store";
    std::string device = "iPhone";
    std::string state;
    std::string country = "US";
    std::string activeStandard = "1";
    std::string activeFreeTrial = "0";
    std::string activePayUpFront = "0";
    std::string activePayAsYouGo = "0";
    std::string marketingOptIns = "0";
    std::string billingRetry = "0";
    std::string gracePeriod = "0";
    std::string freeTrialPromotional = "0";
    std::string payUpFrontPromotional = "0";
    std::string payAsYouGoPromotional = "0";
    std::string freeTrialOfferCode = "0";
    std::string payUpFrontOfferCode = "0";
    std::string payAsYouGoOfferCode = "0";
    std::string subscribers = "1";
};

struct SubscriberRow {
    std::string eventDate = "2026-03-14";
    std::string appName = "Example App";
    std::string appAppleId = "1234567890";
    std::string subscriptionName = "Pro Monthly";
    std::string subscriptionAppleId = "6400000001";
    std::string subscriptionGroupId = "21000001";
    std::string standardSubscriptionDuration = "1 Month";
    std::string subscriptionOfferName;
    std::string promotionalOfferId;
    std::string subscriptionOfferType;
    std::string subscriptionOfferDuration;
    std::string marketingOptInDuration;
    std::string customerPrice = "9.99";
    std::string customerCurrency = "USD";
    std::string developerProceeds = "6.99";
    std::string proceedsCurrency = "USD";
    std::string preservedPricing;
    std::string proceedsReason;
    std::string client = "App Store";
    std::string country = "US";
    std::string subscriberId = "1000000001";
    std::string subscriberIdReset;
    std::string refund;
    std::string purchaseDate = "2026-03-14";
    std::string units = "1";
};

[[nodiscard]] const std::vector<std::string>& subscriptionEventColumns();
[[nodiscard]] const std::vector<std::string>& subscriptionColumns();
[[nodiscard]] const std::vector<std::string>& subscriberColumns();
[[nodiscard]] std::string subscriptionEventText(const std::vector<SubscriptionEventRow>& rows);
[[nodiscard]] std::string subscriptionText(const std::vector<SubscriptionRow>& rows);
[[nodiscard]] std::string subscriberText(const std::vector<SubscriberRow>& rows);

// One event row of an app's subscription.
[[nodiscard]] SubscriptionEventRow subscriptionEvent(const std::string& appAppleId, const std::string& day,
                                                     const std::string& event, int quantity,
                                                     const std::string& country = "US");
// One subscription row: `standard` active subscriptions at the default price.
[[nodiscard]] SubscriptionRow subscriptionRow(const std::string& appAppleId, const std::string& name, int standard,
                                              const std::string& country = "US");

// Serves the vendor's report downloads ("/v1/salesReports" and
// "/v1/financeReports") by filter[reportType] and filter[reportDate]. Reports
// without an entry get the default answer of their type, else 404.
// Thread-safe: the server's threads read while the test writes.
class VendorReportServer final {
public:
    explicit VendorReportServer(FakeAppStoreConnect& fake);

    // The report's text, gzip-compressed.
    void setReport(const std::string& reportType, const std::string& date, const std::string& text);
    // Any answer for the report (an error, a cut-off body, ...).
    void setResponse(const std::string& reportType, const std::string& date, FakeResponse response);
    // The answer for dates of this type without an entry.
    void setDefault(const std::string& reportType, FakeResponse response);

    // (reportType, reportDate) of every request, in order.
    [[nodiscard]] std::vector<std::pair<std::string, std::string>> requested() const;
    // The dates requested for one report type, in order.
    [[nodiscard]] std::vector<std::string> requestedDates(const std::string& reportType) const;
    void clearRequests();

    struct State;

private:
    std::shared_ptr<State> m_state;
};

}  // namespace qelt::test
