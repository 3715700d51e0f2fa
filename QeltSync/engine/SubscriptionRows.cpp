/*
 * Filters one app's rows out of a vendor-wide report and folds those that share a stored key into
 * one warehouse row. The event and the subscription builders work alike: a map from key to
 * position in the output vector decides whether a row is appended or added to the one already
 * there. Combined rows therefore keep the order in which their keys first appear. Sums go through
 * checkedSum and amounts through finiteValue, so a figure out of range ends the whole build
 * instead of being stored.
 */
#include "engine/SubscriptionRows.h"

#include <array>
#include <map>
#include <tuple>

#include "engine/ReportDates.h"
#include "engine/ReportRows.h"

namespace qelt::SubscriptionRows {
namespace {

// Each entry pairs a column header with whether its count enters the money totals. The count
// itself goes into the active total either way.
struct ActiveColumn {
    std::string_view name;
    bool paying;  // free trials pay nothing
};

// Every column of the subscription report that counts active subscriptions:
// standard price, and each offer kind (introductory, promotional, offer code)
// as free trial, pay up front or pay as you go.
constexpr std::array<ActiveColumn, 10> kActiveColumns = {{
    {"Active Standard Price Subscriptions", true},
    {"Active Free Trial Introductory Offer Subscriptions", false},
    {"Active Pay Up Front Introductory Offer Subscriptions", true},
    {"Active Pay As You Go Introductory Offer Subscriptions", true},
    {"Free Trial Promotional Offer Subscriptions", false},
    {"Pay Up Front Promotional Offer Subscriptions", true},
    {"Pay As You Go Promotional Offer Subscriptions", true},
    {"Free Trial Offer Code Subscriptions", false},
    {"Pay Up Front Offer Code Subscriptions", true},
    {"Pay As You Go Offer Code Subscriptions", true},
}};

}  // namespace

bool belongsToApp(const TSVRow& row, std::string_view appId) {
    const std::string cell = TSVParser::field(row, {"App Apple ID"});
    // The empty check matters when appId is empty too: without it, rows that name no app would
    // match.
    return !cell.empty() && cell == appId;
}

// Counts the rows belongsToApp refuses for every app id, which are therefore in no app's figures.
std::int64_t rowsWithoutApp(const std::vector<TSVRow>& rows) {
    std::int64_t count = 0;
    for (const TSVRow& row : rows)
        if (TSVParser::field(row, {"App Apple ID"}).empty()) ++count;
    return count;
}

std::vector<SubscriptionEventRow> eventRows(const std::vector<TSVRow>& rows, const std::string& appId,
                                            const std::string& day) {
    using Key = std::tuple<std::string, std::string, std::string, std::string>;
    // Holds positions, not pointers, because push_back may move the rows of `out`.
    std::map<Key, std::size_t> index;
    std::vector<SubscriptionEventRow> out;
    for (const TSVRow& row : rows) {
        if (!belongsToApp(row, appId)) continue;
        std::string event = TSVParser::field(row, {"Event", "Event Type"});
        if (event.empty()) continue;

        SubscriptionEventRow r;
        r.appId = appId;
        // A date that is missing or cannot be normalized falls back to `day`, which is stored as
        // passed in.
        r.eventDate = normalizedReportDate(TSVParser::field(row, {"Event Date"})).value_or(day);
        r.subscriptionName = TSVParser::field(row, {"Subscription Name"});
        r.subscriptionAppleId = TSVParser::field(row, {"Subscription Apple ID"});
        r.eventType = std::move(event);
        r.territory = TSVParser::field(row, {"Country", "Territory"});
        r.quantity = TSVParser::toInt(TSVParser::field(row, {"Quantity"}));
        // Raised before merging, so rows of one key with quantities 0, -2 and 3 count as 1, 1 and
        // 3 and add up to 5.
        if (r.quantity < 1) r.quantity = 1;
        r.proceeds = 0;

        // The key takes copies, since `r` is moved into `out` afterwards. The subscription name is
        // not part of it, so a renamed subscription still merges.
        Key key{r.eventDate, r.subscriptionAppleId, r.eventType, r.territory};
        // out.size() is the position the row gets if it is appended next. For a known key the
        // stored position stays as it is.
        auto [it, inserted] = index.try_emplace(std::move(key), out.size());
        if (inserted) {
            out.push_back(std::move(r));
        } else {
            SubscriptionEventRow& merged = out[it->second];
            merged.quantity = checkedSum(merged.quantity, r.quantity);
            merged.subscriptionName = std::move(r.subscriptionName);
        }
    }
    return out;
}

SubscriptionDay subscriptionDay(const std::vector<TSVRow>& rows, const std::string& appId, const std::string& day) {
    using Key = std::pair<std::string, std::string>;  // name, country
    std::map<Key, std::size_t> index;
    // Kept apart from the summaries because it adds up over countries, while those are split by
    // them.
    std::map<std::string, std::int64_t> activeByName;
    SubscriptionDay out;
    for (const TSVRow& row : rows) {
        if (!belongsToApp(row, appId)) continue;
        std::string name = TSVParser::field(row, {"Subscription Name"});
        // Rows without a name share this one key, so their counts are still kept.
        if (name.empty()) name = "unknown";
        std::string territory = TSVParser::field(row, {"Country"});

        std::int64_t active = 0;
        std::int64_t payingCount = 0;
        for (const ActiveColumn& column : kActiveColumns) {
            const std::int64_t n = TSVParser::toInt(TSVParser::field(row, {column.name}));
            active = checkedSum(active, n);
            // With 10 standard, 4 free trial and 2 pay up front subscriptions, active is 16 and
            // payingCount 12. At a customer price of 5 the row then adds 60, not 80.
            if (column.paying) payingCount = checkedSum(payingCount, n);
        }
        const auto paying = static_cast<double>(payingCount);
        const double customerPrice = finiteValue(paying * TSVParser::number(TSVParser::field(row, {"Customer Price"})));
        const double proceeds = finiteValue(paying * TSVParser::number(TSVParser::field(row, {"Developer Proceeds"})));
        // The stored currency labels the proceeds, which Apple pays in "Proceeds
        // Currency"; the customer's currency differs in some territories.
        std::string currency = TSVParser::field(row, {"Proceeds Currency", "Customer Currency"});

        // A new name starts at 0. This must run before `name` is moved into the summary row below.
        activeByName[name] = checkedSum(activeByName[name], active);

        Key key{name, territory};
        auto [it, inserted] = index.try_emplace(key, out.summaries.size());
        if (inserted) {
            out.summaries.push_back(SubscriptionSummaryRow{appId, day, std::move(name), std::move(territory), active,
                                                           customerPrice, proceeds, std::move(currency)});
        } else {
            SubscriptionSummaryRow& merged = out.summaries[it->second];
            merged.activeCount = checkedSum(merged.activeCount, active);
            merged.customerPrice = finiteValue(merged.customerPrice.value_or(0) + customerPrice);
            merged.proceeds = finiteValue(merged.proceeds.value_or(0) + proceeds);
            merged.currency = std::move(currency);
        }
    }
    // The map yields one snapshot per name, in name order. A name whose counts are all 0 still
    // gets one.
    for (auto& [name, active] : activeByName)
        out.snapshots.push_back(SubscriberSnapshotRow{appId, day, name, active});
    return out;
}

}  // namespace qelt::SubscriptionRows
