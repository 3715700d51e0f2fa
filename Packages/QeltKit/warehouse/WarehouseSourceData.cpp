// The warehouse's source data: the upserts of each source's rows, the in-app
// purchase catalogue and the counts. Each operation is one read or write
// block with fixed SQL.

#include <string_view>

#include "warehouse/Warehouse.h"

namespace qelt {

namespace {

// Runs one prepared statement per row inside a single write block.
template <class Row, class Bind>
void writeRows(Warehouse& w, std::string_view sql, const std::vector<Row>& rows, Bind bind) {
    // An empty batch returns before any write block is opened, so callers may pass one freely and
    // nothing is prepared or locked for it.
    if (rows.empty()) return;
    // The whole batch shares one block and one prepared statement. Rows run in vector order, so if
    // two rows carry the same conflict key, the later one's values are what stays stored.
    w.write([&](Db& db) {
        Statement& s = db.prepare(sql);
        for (const Row& row : rows) {
            // SQLite keeps bound values across a reset, so a binder has to set every placeholder
            // on every call. One skipped for an absent value could leave the previous row's value
            // in this row.
            bind(s, row);
            s.run();
            // SQLite refuses new bindings on a statement that has been stepped and not reset, so
            // this has to happen before the next row is bound.
            s.reset();
        }
    });
}

// The single-row counterpart of writeRows. Both take the same SQL constants and binders, so a row
// stored alone and a row stored in a batch follow the same column order and the same conflict
// rule.
template <class Row, class Bind>
void writeRow(Warehouse& w, std::string_view sql, const Row& row, Bind bind) {
    w.write([&](Db& db) {
        Statement& s = db.prepare(sql);
        bind(s, row);
        s.run();
    });
}

// Runs a query that yields one integer, with arg as parameter 1. A query may use ?1 several times
// and still needs only this one binding. The queries passed here are aggregates without GROUP BY,
// which return one row even when nothing matches; the zero covers a step that yields no row.
std::int64_t countWhere(Warehouse& w, std::string_view sql, const std::string& arg) {
    return w.read([&](Db& db) {
        Statement& s = db.prepare(sql);
        s.bind(1, arg);
        return s.step() ? s.int64(0) : std::int64_t{0};
    });
}

// ---- SQL -----------------------------------------------------------------------

constexpr std::string_view kUpsertReviewSql =
    "INSERT INTO reviews (review_id, app_id, rating, title, body, territory, reviewer_nickname, created_date, "
    "first_synced_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?) "
    "ON CONFLICT(review_id) DO UPDATE SET "
    "rating = excluded.rating, title = excluded.title, body = excluded.body, territory = excluded.territory, "
    "reviewer_nickname = excluded.reviewer_nickname, created_date = excluded.created_date";

// Only the cursor: the run's status and times are its frame's to write.
constexpr std::string_view kSetReviewsCursorSql =
    "INSERT INTO sync_state (app_id, source, last_cursor) VALUES (?, ?, ?) "
    "ON CONFLICT(app_id, source) DO UPDATE SET last_cursor = excluded.last_cursor";

// One summary is kept per app, platform and territory. Storing it again replaces the text and both
// times, so fetched_at tells of the latest fetch, whereas first_synced_at in the reviews upsert
// keeps its first value.
constexpr std::string_view kUpsertReviewSummarySql =
    "INSERT INTO review_summaries (app_id, platform, territory, summary_text, apple_created_date, fetched_at) "
    "VALUES (?, ?, ?, ?, ?, ?) "
    "ON CONFLICT(app_id, platform, territory) DO UPDATE SET "
    "summary_text = excluded.summary_text, apple_created_date = excluded.apple_created_date, "
    "fetched_at = excluded.fetched_at";

// The five conflict columns identify an event row, and the new figures replace the old ones
// instead of adding to them. Importing a day with quantity 3 and later the same key with quantity
// 5 leaves 5, not 8, so a report can be imported again without double counting. The subscription's
// name is outside the key, so a rename updates the row.
constexpr std::string_view kUpsertSubscriptionEventSql =
    "INSERT INTO subscription_events (app_id, event_date, subscription_name, subscription_apple_id, event_type, "
    "territory, quantity, proceeds, currency) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?) "
    "ON CONFLICT(app_id, event_date, subscription_apple_id, event_type, territory) DO UPDATE SET "
    "subscription_name = excluded.subscription_name, quantity = excluded.quantity, "
    "proceeds = excluded.proceeds, currency = excluded.currency";

// Here the subscription is identified by its name, not by an Apple id as in subscription_events. A
// renamed subscription therefore starts a new row for the same date instead of updating the old
// one.
constexpr std::string_view kUpsertSubscriberSnapshotSql =
    "INSERT INTO subscriber_snapshots (app_id, snapshot_date, subscription_name, active_count) "
    "VALUES (?, ?, ?, ?) "
    "ON CONFLICT(app_id, snapshot_date, subscription_name) DO UPDATE SET active_count = excluded.active_count";

// Prices and currency are overwritten together with the count, even when the new value is NULL. A
// later row without a price therefore clears the stored one.
constexpr std::string_view kUpsertSubscriptionSummarySql =
    "INSERT INTO subscription_summary (app_id, summary_date, subscription_name, territory, active_count, "
    "customer_price, developer_proceeds, currency) VALUES (?, ?, ?, ?, ?, ?, ?, ?) "
    "ON CONFLICT(app_id, summary_date, subscription_name, territory) DO UPDATE SET "
    "active_count = excluded.active_count, customer_price = excluded.customer_price, "
    "developer_proceeds = excluded.developer_proceeds, currency = excluded.currency";

// All columns but value form the key, ten in total, so rows that differ only in, say, device or
// platform_version are kept side by side. A new dimension column would have to join the insert
// list, the conflict target and bindAnalyticsMetric together.
constexpr std::string_view kUpsertAnalyticsMetricSql =
    "INSERT INTO analytics_metrics (app_id, metric_date, granularity, metric_name, territory, source_type, device, "
    "page_type, engagement_type, platform_version, value) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
    "ON CONFLICT(app_id, metric_date, granularity, metric_name, territory, source_type, device, page_type, "
    "engagement_type, platform_version) DO UPDATE SET value = excluded.value";

// Units and money are replaced by the newest import, not summed. Title, apple_identifier and both
// currencies lie outside the key, so a change in one of them updates the existing row and does not
// add a second.
constexpr std::string_view kUpsertSalesMetricSql =
    "INSERT INTO sales_metrics (app_id, report_date, sku, product_type, territory, units, customer_price, "
    "developer_proceeds, currency, apple_identifier, title, customer_currency) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
    "ON CONFLICT(app_id, report_date, sku, product_type, territory) DO UPDATE SET "
    "units = excluded.units, customer_price = excluded.customer_price, "
    "developer_proceeds = excluded.developer_proceeds, currency = excluded.currency, "
    "apple_identifier = excluded.apple_identifier, title = excluded.title, "
    "customer_currency = excluded.customer_currency";

// There is no app_id column: a row is tied to an app only through apple_identifier, which
// financeEventCount relies on. Four of the eight key columns come from optional fields, and
// bindFinanceEvent fills these in when they are absent.
constexpr std::string_view kUpsertFinanceEventSql =
    "INSERT INTO finance_events (vendor_number, fiscal_year, fiscal_period, region_code, start_date, end_date, "
    "apple_identifier, vendor_identifier, quantity, partner_share, currency, product_type_id, country, app_name) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
    "ON CONFLICT(vendor_number, fiscal_year, fiscal_period, region_code, apple_identifier, vendor_identifier, "
    "country, product_type_id) DO UPDATE SET "
    "start_date = excluded.start_date, end_date = excluded.end_date, quantity = excluded.quantity, "
    "partner_share = excluded.partner_share, currency = excluded.currency, app_name = excluded.app_name";

// ---- Binders (columns in insert order) -------------------------------------

struct ReviewBinder {
    // A reference, not a copy: the caller's string has to outlive the binder. The upsert methods
    // keep it in a local for the whole write, which also gives each row of a batch the same time.
    const std::string& now;
    void operator()(Statement& s, const ReviewRow& r) const {
        // The time goes into first_synced_at, which the conflict clause leaves out. A review
        // stored at T1 with rating 4 and synced again at T2 with rating 5 ends with rating 5 and
        // first_synced_at still T1. The stored app_id is kept in the same way.
        s.bind(1, r.id).bind(2, r.appId).bind(3, r.rating).bind(4, r.title).bind(5, r.body).bind(6, r.territory);
        s.bind(7, r.nickname).bind(8, r.createdDate).bind(9, now);
    }
};

// Supplies the fetch time from outside the row, as ReviewBinder does, but here the conflict clause
// does overwrite the stored time.
struct ReviewSummaryBinder {
    const std::string& now;
    void operator()(Statement& s, const ReviewSummaryRow& r) const {
        s.bind(1, r.appId).bind(2, r.platform).bind(3, r.territory).bind(4, r.text).bind(5, r.appleCreated);
        s.bind(6, now);
    }
};

// Positions follow the column list of kUpsertSubscriptionEventSql. SQLite would accept two swapped
// text columns without complaint, so a change to that list has to be made here as well.
void bindSubscriptionEvent(Statement& s, const SubscriptionEventRow& r) {
    s.bind(1, r.appId).bind(2, r.eventDate).bind(3, r.subscriptionName).bind(4, r.subscriptionAppleId);
    s.bind(5, r.eventType).bind(6, r.territory).bind(7, r.quantity).bind(8, r.proceeds).bind(9, r.currency);
}

void bindSubscriberSnapshot(Statement& s, const SubscriberSnapshotRow& r) {
    s.bind(1, r.appId).bind(2, r.date).bind(3, r.name).bind(4, r.activeCount);
}

void bindSubscriptionSummary(Statement& s, const SubscriptionSummaryRow& r) {
    s.bind(1, r.appId).bind(2, r.date).bind(3, r.name).bind(4, r.territory).bind(5, r.activeCount);
    s.bind(6, r.customerPrice).bind(7, r.proceeds).bind(8, r.currency);
}

void bindAnalyticsMetric(Statement& s, const AnalyticsMetricRow& r) {
    s.bind(1, r.appId).bind(2, r.date).bind(3, r.granularity).bind(4, r.name).bind(5, r.territory);
    s.bind(6, r.sourceType).bind(7, r.device).bind(8, r.pageType).bind(9, r.engagementType);
    s.bind(10, r.platformVersion).bind(11, r.value);
}

void bindSalesMetric(Statement& s, const SalesMetricRow& r) {
    s.bind(1, r.appId).bind(2, r.reportDate).bind(3, r.sku).bind(4, r.productType).bind(5, r.territory);
    s.bind(6, r.units).bind(7, r.customerPrice).bind(8, r.developerProceeds).bind(9, r.currency);
    s.bind(10, r.appleIdentifier).bind(11, r.title).bind(12, r.customerCurrency);
}

// Finance rows have optional fields both inside and outside the conflict key, and the two kinds
// are bound differently.
void bindFinanceEvent(Statement& s, const FinanceEventRow& r) {
    // Key columns never hold NULL: SQLite finds no two NULLs equal, so a row
    // without them would be inserted again on every import.
    static const std::string kEmpty;
    s.bind(1, r.vendorNumber).bind(2, r.fiscalYear).bind(3, r.fiscalPeriod).bind(4, r.regionCode);
    s.bind(5, r.startDate).bind(6, r.endDate);
    // Only the optional key columns, here and at 12 and 13, get the substitute. Dates, quantity,
    // share, currency and app name are not part of the key, so they are bound as they are and may
    // stay absent.
    s.bind(7, r.appleIdentifier.value_or(kEmpty)).bind(8, r.vendorIdentifier.value_or(kEmpty));
    s.bind(9, r.quantity).bind(10, r.partnerShare).bind(11, r.currency);
    s.bind(12, r.productTypeId.value_or(kEmpty)).bind(13, r.country.value_or(kEmpty)).bind(14, r.appName);
}


}  // namespace

// ---- Source data ---------------------------------------------------------------

bool Warehouse::reviewExists(const std::string& reviewId) {
    // Selects a constant instead of a column, since only the presence of a row matters: step
    // reports whether there was one.
    return read([&](Db& db) {
        Statement& s = db.prepare("SELECT 1 FROM reviews WHERE review_id = ?");
        s.bind(1, reviewId);
        return s.step();
    });
}

void Warehouse::upsertReview(const std::string& id, const std::string& appId, std::int64_t rating, const OptText& title,
                             const OptText& body, const OptText& territory, const OptText& nickname,
                             const OptText& createdDate) {
    // Held in a named local because ReviewBinder refers to it until the write has finished.
    const std::string now = nowText();
    writeRow(*this, kUpsertReviewSql, ReviewRow{id, appId, rating, title, body, territory, nickname, createdDate},
             ReviewBinder{now});
}

void Warehouse::upsertReviews(const std::vector<ReviewRow>& rows) {
    const std::string now = nowText();
    writeRows(*this, kUpsertReviewSql, rows, ReviewBinder{now});
}

// Stores a page of reviews and the cursor that goes with it in one write block. The loop of
// writeRows is repeated here because that helper opens a block of its own and returns early on an
// empty batch, while the cursor has to be stored even when the page brought no rows.
void Warehouse::upsertReviewsWithCursor(const std::vector<ReviewRow>& rows, const std::string& appId,
                                        const std::string& cursor) {
    const std::string now = nowText();
    const ReviewBinder bind{now};
    write([&](Db& db) {
        if (!rows.empty()) {
            Statement& s = db.prepare(kUpsertReviewSql);
            for (const ReviewRow& row : rows) {
                bind(s, row);
                s.run();
                s.reset();
            }
        }
        // Comes after the rows, so that the cursor is not recorded ahead of the reviews it stands
        // for. The source is fixed to reviews, which leaves the app's other sync_state rows alone.
        db.prepare(kSetReviewsCursorSql)
            .bind(1, appId)
            .bind(2, rawValue(DataSourceKind::reviews))
            .bind(3, cursor)
            .run();
    });
}

// Orders by the actual instant. A date of 2024-05-01T23:00:00-07:00 is 06:00 UTC on 2 May and so
// ranks above 2024-05-02T01:00:00+00:00, although its text sorts lower. SQLite treats NULL as the
// smallest value, which puts unreadable dates at the end of a descending order; ties then fall to
// the date text and last to the lowest rowid.
Warehouse::OptText Warehouse::newestReviewId(const std::string& appId) {
    return read([&](Db& db) -> OptText {
        // julianday reads the offsets Apple's dates carry ("-07:00"), which a
        // text order would not; a date it cannot read comes last.
        Statement& s = db.prepare(
            "SELECT review_id FROM reviews WHERE app_id = ? "
            "ORDER BY julianday(created_date) DESC, created_date DESC, rowid ASC LIMIT 1");
        s.bind(1, appId);
        // An app without stored reviews gives an empty result, not an error.
        if (!s.step()) return std::nullopt;
        // The column is read into a local before the reset, since a SQLite statement's current row
        // is gone once it is reset. The reset itself is needed because the one step stopped on a
        // row and left the query unfinished.
        OptText id = s.optText(0);
        s.reset();
        return id;
    });
}

void Warehouse::upsertReviewSummary(const std::string& appId, const std::string& platform,
                                    const std::string& territory, const OptText& text, const OptText& appleCreated) {
    const std::string now = nowText();
    writeRow(*this, kUpsertReviewSummarySql, ReviewSummaryRow{appId, platform, territory, text, appleCreated},
             ReviewSummaryBinder{now});
}

void Warehouse::upsertReviewSummaries(const std::vector<ReviewSummaryRow>& rows) {
    const std::string now = nowText();
    writeRows(*this, kUpsertReviewSummarySql, rows, ReviewSummaryBinder{now});
}

// The parameters that form the conflict key are plain strings, while name and currency may be
// absent. This keeps NULL out of the key, where it would stop the conflict clause from matching an
// earlier row.
void Warehouse::upsertSubscriptionEvent(const std::string& appId, const std::string& eventDate,
                                        const OptText& subscriptionName, const std::string& subscriptionAppleId,
                                        const std::string& eventType, const std::string& territory,
                                        std::int64_t quantity, double proceeds, const OptText& currency) {
    writeRow(*this, kUpsertSubscriptionEventSql,
             SubscriptionEventRow{appId, eventDate, subscriptionName, subscriptionAppleId, eventType, territory,
                                  quantity, proceeds, currency},
             bindSubscriptionEvent);
}

void Warehouse::upsertSubscriptionEvents(const std::vector<SubscriptionEventRow>& rows) {
    writeRows(*this, kUpsertSubscriptionEventSql, rows, bindSubscriptionEvent);
}

void Warehouse::upsertSubscriberSnapshot(const std::string& appId, const std::string& date, const std::string& name,
                                         std::int64_t activeCount) {
    writeRow(*this, kUpsertSubscriberSnapshotSql, SubscriberSnapshotRow{appId, date, name, activeCount},
             bindSubscriberSnapshot);
}

void Warehouse::upsertSubscriberSnapshots(const std::vector<SubscriberSnapshotRow>& rows) {
    writeRows(*this, kUpsertSubscriberSnapshotSql, rows, bindSubscriberSnapshot);
}

// Price, proceeds and currency are optional and an absent one is written as such, replacing
// whatever an earlier import stored under the same key.
void Warehouse::upsertSubscriptionSummary(const std::string& appId, const std::string& date, const std::string& name,
                                          const std::string& territory, std::int64_t activeCount,
                                          const std::optional<double>& customerPrice,
                                          const std::optional<double>& proceeds, const OptText& currency) {
    writeRow(*this, kUpsertSubscriptionSummarySql,
             SubscriptionSummaryRow{appId, date, name, territory, activeCount, customerPrice, proceeds, currency},
             bindSubscriptionSummary);
}

void Warehouse::upsertSubscriptionSummaries(const std::vector<SubscriptionSummaryRow>& rows) {
    writeRows(*this, kUpsertSubscriptionSummarySql, rows, bindSubscriptionSummary);
}

void Warehouse::upsertAnalyticsMetric(const std::string& appId, const std::string& date,
                                      const std::string& granularity, const std::string& name,
                                      const std::string& territory, const std::string& sourceType,
                                      const std::string& device, const std::string& pageType,
                                      const std::string& engagementType, const std::string& platformVersion,
                                      double value) {
    writeRow(*this, kUpsertAnalyticsMetricSql,
             AnalyticsMetricRow{appId, date, granularity, name, territory, sourceType, device, pageType,
                                engagementType, platformVersion, value},
             bindAnalyticsMetric);
}

// Rows may overlap with earlier imports: a metric whose ten key columns match a stored row only
// has its value replaced.
void Warehouse::upsertAnalyticsMetrics(const std::vector<AnalyticsMetricRow>& rows) {
    writeRows(*this, kUpsertAnalyticsMetricSql, rows, bindAnalyticsMetric);
}

void Warehouse::upsertSalesMetric(const std::string& appId, const std::string& reportDate, const std::string& sku,
                                  const std::string& productType, const std::string& territory, std::int64_t units,
                                  const std::optional<double>& customerPrice,
                                  const std::optional<double>& developerProceeds, const OptText& currency,
                                  const OptText& appleIdentifier, const OptText& title) {
    writeRow(*this, kUpsertSalesMetricSql,
             SalesMetricRow{appId, reportDate, sku, productType, territory, units, customerPrice, developerProceeds,
                            currency, appleIdentifier, title},
             bindSalesMetric);
}

void Warehouse::upsertSalesMetrics(const std::vector<SalesMetricRow>& rows) {
    writeRows(*this, kUpsertSalesMetricSql, rows, bindSalesMetric);
}

// Replaces the app's whole catalogue instead of merging into it: products missing from the list
// disappear along with their localizations, and an empty list clears the app. Deletes and inserts
// share one write block, so the replacement is handled as a single unit of work.
void Warehouse::replaceIAPCatalog(const std::string& appId, const std::vector<IAPProductRow>& products) {
    const std::string now = nowText();  // one time for every product of this replacement
    write([&](Db& db) {
        // The localizations go through the app's previous product ids only;
        // other apps' rows are never touched.
        db.prepare("DELETE FROM iap_localizations WHERE iap_id IN (SELECT iap_id FROM iap_products WHERE app_id = ?)")
            .bind(1, appId)
            .run();
        // Has to follow the localization delete, whose subquery finds the old ids in this table.
        // With the products gone first it would match nothing and leave the old localizations
        // behind.
        db.prepare("DELETE FROM iap_products WHERE app_id = ?").bind(1, appId).run();
        // Unlike the localization insert below, this one has no conflict clause, so it does not
        // merge a product id that appears twice in the list.
        Statement& product = db.prepare(
            "INSERT INTO iap_products (iap_id, app_id, reference_name, product_id, iap_type, state, "
            "subscription_period, family_sharable, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
        // A locale listed twice for one product ends as one row with the later name and
        // description. Both statements are used in turn in the loop below, so this reference and
        // the product one have to stay valid together.
        Statement& localization = db.prepare(
            "INSERT INTO iap_localizations (iap_id, locale, name, description) VALUES (?, ?, ?, ?) "
            "ON CONFLICT(iap_id, locale) DO UPDATE SET name = excluded.name, description = excluded.description");
        for (const IAPProductRow& p : products) {
            product.bind(1, p.iapId).bind(2, appId).bind(3, p.referenceName).bind(4, p.productId);
            product.bind(5, p.iapType).bind(6, p.state).bind(7, p.subscriptionPeriod);
            product.bind(8, p.familySharable ? 1 : 0).bind(9, now);
            // The product row is stored before its localizations, so the iap_id they refer to
            // already exists when they are inserted.
            product.run();
            product.reset();
            for (const IAPLocalizationRow& l : p.localizations) {
                localization.bind(1, p.iapId).bind(2, l.locale).bind(3, l.name).bind(4, l.description);
                localization.run();
                // Reset per localization, not per product, because the next pass of this inner
                // loop binds the same statement again.
                localization.reset();
            }
        }
    });
}

void Warehouse::upsertFinanceEvent(const std::string& vendorNumber, const std::string& fiscalYear,
                                   const std::string& fiscalPeriod, const std::string& regionCode,
                                   const OptText& startDate, const OptText& endDate, const OptText& appleIdentifier,
                                   const OptText& vendorIdentifier, const std::optional<std::int64_t>& quantity,
                                   const std::optional<double>& partnerShare, const OptText& currency,
                                   const OptText& productTypeId, const OptText& country, const OptText& appName) {
    writeRow(*this, kUpsertFinanceEventSql,
             FinanceEventRow{vendorNumber, fiscalYear, fiscalPeriod, regionCode, startDate, endDate, appleIdentifier,
                             vendorIdentifier, quantity, partnerShare, currency, productTypeId, country, appName},
             bindFinanceEvent);
}

void Warehouse::upsertFinanceEvents(const std::vector<FinanceEventRow>& rows) {
    writeRows(*this, kUpsertFinanceEventSql, rows, bindFinanceEvent);
}

// ---- Counts -----------------------------------------------------------------------

std::int64_t Warehouse::reviewCount(const std::string& appId) {
    // Adds up the per-app rows of review_totals instead of counting reviews: rows of 10 and 5 give
    // 15. SUM over no rows is NULL, which COALESCE turns into 0 for an unknown app. No statement
    // in these upserts names review_totals, so the result is only as current as whatever maintains
    // that table.
    return countWhere(*this, "SELECT COALESCE(SUM(review_count), 0) FROM review_totals WHERE app_id = ?", appId);
}

std::int64_t Warehouse::subscriptionEventCount(const std::string& appId) {
    // Reads stored totals in the same way as reviewCount, and counts event rows, not the
    // quantities inside them.
    return countWhere(*this, "SELECT COALESCE(SUM(event_rows), 0) FROM subscription_totals WHERE app_id = ?", appId);
}

std::int64_t Warehouse::analyticsMetricCount(const std::string& appId) {
    return countWhere(*this, "SELECT COUNT(*) FROM analytics_metrics WHERE app_id = ?", appId);
}

std::int64_t Warehouse::salesMetricCount(const std::string& appId) {
    // Counts stored rows, not units sold: one row with 5 units counts as 1.
    return countWhere(*this, "SELECT COUNT(*) FROM sales_metrics WHERE app_id = ?", appId);
}

std::int64_t Warehouse::iapProductCount(const std::string& appId) {
    return countWhere(*this, "SELECT COUNT(*) FROM iap_products WHERE app_id = ?", appId);
}

// With a vendor number the count covers all of that vendor's rows and appId plays no part. Without
// one it takes the app's own rows and also those with no apple_identifier, which cannot be
// assigned to an app. Such rows are counted for every app asked about, so results for several apps
// must not be added together.
std::int64_t Warehouse::financeEventCount(const std::string& appId, const OptText& vendorNumber) {
    if (vendorNumber) return countWhere(*this, "SELECT COUNT(*) FROM finance_events WHERE vendor_number = ?", *vendorNumber);
    return countWhere(*this,
                      "SELECT COUNT(*) FROM finance_events WHERE apple_identifier = ?1 OR apple_identifier = ''"
                      " OR apple_identifier IS NULL",
                      appId);
}

// Adds the three subscription tables into one figure, for example 120 events, 30 summary rows and
// 8 snapshots give 158. Each subquery yields a number even for an app without rows, which matters
// because a single NULL would make the whole sum NULL. The numbered ?1 lets countWhere's one
// binding serve all three.
std::int64_t Warehouse::subscriptionRowCount(const std::string& appId) {
    return countWhere(*this,
                      "SELECT (SELECT COALESCE(SUM(event_rows), 0) FROM subscription_totals WHERE app_id = ?1)"
                      " + (SELECT COUNT(*) FROM subscription_summary WHERE app_id = ?1)"
                      " + (SELECT COUNT(*) FROM subscriber_snapshots WHERE app_id = ?1)",
                      appId);
}


}  // namespace qelt
