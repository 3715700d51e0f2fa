#include "engine/SubscriptionRows.h"

#include <map>
#include <tuple>

namespace qelt::SubscriptionRows {
namespace {

constexpr std::string_view kFreeTrial = "Active Free Trial Introductory Offer Subscriptions";

}  // namespace

bool belongsToApp(const TSVRow& row, std::string_view appId) {
    const std::string cell = TSVParser::field(row, {"App Apple ID"});
    return cell.empty() || cell == appId;
}

std::vector<SubscriptionEventRow> eventRows(const std::vector<TSVRow>& rows, const std::string& appId,
                                            const std::string& day) {
    using Key = std::tuple<std::string, std::string, std::string, std::string>;
    std::map<Key, std::size_t> index;
    std::vector<SubscriptionEventRow> out;
    for (const TSVRow& row : rows) {
        if (!belongsToApp(row, appId)) continue;
        std::string event = TSVParser::field(row, {"Event", "Event Type"});
        if (event.empty()) continue;

        SubscriptionEventRow r;
        r.appId = appId;
        r.eventDate = TSVParser::field(row, {"Event Date"}).substr(0, 10);
        if (r.eventDate.empty()) r.eventDate = day;
        r.subscriptionName = TSVParser::field(row, {"Subscription Name"});
        r.subscriptionAppleId = TSVParser::field(row, {"Subscription Apple ID"});
        r.eventType = std::move(event);
        r.territory = TSVParser::field(row, {"Country", "Territory"});
        r.quantity = TSVParser::toInt(TSVParser::field(row, {"Quantity"}));
        if (r.quantity < 1) r.quantity = 1;
        r.proceeds = 0;

        Key key{r.eventDate, r.subscriptionAppleId, r.eventType, r.territory};
        auto [it, inserted] = index.try_emplace(std::move(key), out.size());
        if (inserted) {
            out.push_back(std::move(r));
        } else {
            SubscriptionEventRow& merged = out[it->second];
            merged.quantity += r.quantity;
            merged.subscriptionName = std::move(r.subscriptionName);
        }
    }
    return out;
}

SubscriptionDay subscriptionDay(const std::vector<TSVRow>& rows, const std::string& appId, const std::string& day) {
    using Key = std::pair<std::string, std::string>;  // name, country
    std::map<Key, std::size_t> index;
    std::map<std::string, std::int64_t> activeByName;
    SubscriptionDay out;
    for (const TSVRow& row : rows) {
        if (!belongsToApp(row, appId)) continue;
        std::string name = TSVParser::field(row, {"Subscription Name"});
        if (name.empty()) name = "unknown";
        std::string territory = TSVParser::field(row, {"Country"});

        const std::int64_t standard = TSVParser::toInt(TSVParser::field(row, {"Active Standard Price Subscriptions"}));
        const std::int64_t freeTrial = TSVParser::toInt(TSVParser::field(row, {kFreeTrial}));
        const std::int64_t payUpFront =
            TSVParser::toInt(TSVParser::field(row, {"Active Pay Up Front Introductory Offer Subscriptions"}));
        const std::int64_t payAsYouGo =
            TSVParser::toInt(TSVParser::field(row, {"Active Pay As You Go Introductory Offer Subscriptions"}));
        const std::int64_t active = standard + freeTrial + payUpFront + payAsYouGo;
        const auto paying = static_cast<double>(standard + payUpFront + payAsYouGo);
        const double customerPrice = paying * TSVParser::number(TSVParser::field(row, {"Customer Price"}));
        const double proceeds = paying * TSVParser::number(TSVParser::field(row, {"Developer Proceeds"}));
        std::string currency = TSVParser::field(row, {"Customer Currency"});

        activeByName[name] += active;

        Key key{name, territory};
        auto [it, inserted] = index.try_emplace(key, out.summaries.size());
        if (inserted) {
            out.summaries.push_back(SubscriptionSummaryRow{appId, day, std::move(name), std::move(territory), active,
                                                           customerPrice, proceeds, std::move(currency)});
        } else {
            SubscriptionSummaryRow& merged = out.summaries[it->second];
            merged.activeCount += active;
            merged.customerPrice = merged.customerPrice.value_or(0) + customerPrice;
            merged.proceeds = merged.proceeds.value_or(0) + proceeds;
            merged.currency = std::move(currency);
        }
    }
    for (auto& [name, active] : activeByName)
        out.snapshots.push_back(SubscriberSnapshotRow{appId, day, name, active});
    return out;
}

}  // namespace qelt::SubscriptionRows
