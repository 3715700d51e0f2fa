#include "queries/ReviewAnalysisQuery.h"

#include "core/ReviewsCursor.h"
#include "core/Vocabulary.h"
#include "queries/Territory.h"
#include "warehouse/Warehouse.h"

#include <algorithm>
#include <variant>

namespace qelt {

using nlohmann::json;
using namespace QueryHelpers;

namespace {

// What the reviews source's state leaves out: a failed run may have stopped
// before older reviews (whatever ran before it). Otherwise the cursor says
// what is owed: "incremental" nothing; pages down to a stored review (a run
// that was cut off while reading the new reviews on top) the reviews between
// the ones stored before that run and the ones it stored; a listing never
// read to its end its older reviews. The cursor is stored with every page,
// so a first sync cut short (quit, stopped) leaves one before any sync has
// finished: it tells what is missing then too. A cursor the sync cannot read
// (none, or "full" of earlier versions, which did not tell a capped run) was
// never left by a run that reached the end: with no finished sync nothing is
// known to be stored, else older reviews may be missing.
std::vector<std::string> freshnessGaps(const std::optional<SyncStateRow>& state) {
    if (state && state->status == rawValue(SyncSourceState::error)) {
        std::string gap(ReviewAnalysis::kFailedSyncGapStart);
        if (state->lastError && !state->lastError->empty()) gap += ": " + *state->lastError;
        // The stored error may end with its own full stop.
        if (gap.back() == '.') gap.pop_back();
        return {gap + std::string(ReviewAnalysis::kFailedSyncGapEnd)};
    }
    if (!state) return {std::string(ReviewAnalysis::kNeverSyncedGap)};
    const std::optional<ReviewsCursor::Owed> owed = ReviewsCursor::parse(state->lastCursor);
    if (!owed) {
        return {std::string(state->lastSyncedAt ? ReviewAnalysis::kIncompleteHistoryGap
                                                : ReviewAnalysis::kNeverSyncedGap)};
    }
    std::vector<std::string> gaps;
    if (owed->catchUp) gaps.emplace_back(ReviewAnalysis::kCutCatchUpGap);
    if (owed->older) gaps.emplace_back(ReviewAnalysis::kIncompleteHistoryGap);
    return gaps;
}

}  // namespace

json ReviewAnalysisResult::TerritoryCount::toJson() const {
    return json{{"territory", territory}, {"count", count}};
}

json ReviewAnalysisResult::Lifetime::toJson() const {
    json j{{"total_written_reviews", totalWrittenReviews},
           {"india_reviews", indiaReviews},
           {"by_territory", listToJson(byTerritory)}};
    putOptional(j, "average_rating", averageRating);
    return j;
}

json ReviewAnalysisResult::PeriodStats::toJson() const {
    json h = json::object();
    for (const auto& [rating, count] : histogram) h[rating] = count;
    json j{{"total_reviews", totalReviews}, {"histogram", std::move(h)}};
    putOptional(j, "average_rating", averageRating);
    return j;
}

json ReviewAnalysisResult::ReviewSample::toJson() const {
    json j{{"id", id}, {"rating", rating}};
    putOptional(j, "title", title);
    putOptional(j, "body", body);
    putOptional(j, "territory", territory);
    putOptional(j, "created_date", createdDate);
    return j;
}

json ReviewAnalysisResult::Summary::toJson() const {
    json j{{"platform", platform}};
    putOptional(j, "territory", territory);
    putOptional(j, "text", text);
    return j;
}

json ReviewAnalysisResult::toJson() const {
    json j{
        {"app_id", appId},
        {"period", period.toJson()},
        {"sync_status", syncStatus},
        {"note", note},
        {"lifetime", lifetime.toJson()},
        {"period_stats", periodStats.toJson()},
        {"top_negative_reviews", listToJson(topNegativeReviews)},
        {"ai_summaries", listToJson(aiSummaries)},
        {"gaps", gaps},
    };
    putOptional(j, "as_of", asOf);
    return j;
}

namespace ReviewAnalysis {

namespace {

using Arg = std::variant<std::string, std::int64_t>;

void bindArgs(Statement& st, const std::vector<Arg>& args) {
    int index = 1;
    for (const auto& a : args) {
        std::visit([&](const auto& v) { st.bind(index, v); }, a);
        ++index;
    }
}

}  // namespace

ReviewAnalysisResult run(Warehouse& warehouse, const std::string& appId, int periodDays,
                         const std::optional<std::int64_t>& minRating, const std::optional<std::int64_t>& maxRating,
                         const std::optional<std::string>& territory, std::int64_t sampleLimit) {
    const PeriodBounds window = periodBounds(periodDays, true, warehouse.clock());
    const auto state = warehouse.getSyncState(appId, DataSourceKind::reviews);

    // A review lies in the window when the day its created_date begins with
    // falls between the two ends, both included; every outside value is bound.
    // The plain range on created_date holds every such text (they begin with
    // the day) and lets the date index bound the read to the window; the
    // date() test keeps stray texts out exactly as before. Ratings compare
    // (and territories) through a unary plus so no other index stands in for
    // the date range.
    std::string where = "app_id = ?1 AND created_date >= ?2 AND created_date < date(?3, '+1 day') AND "
                        "date(substr(created_date, 1, 10)) >= date(?2) AND "
                        "date(substr(created_date, 1, 10)) <= date(?3)";
    std::vector<Arg> args{appId, window.start, window.end};
    if (minRating) {
        where += " AND +rating >= ?";
        args.emplace_back(*minRating);
    }
    if (maxRating) {
        where += " AND +rating <= ?";
        args.emplace_back(*maxRating);
    }
    if (territory) {
        // Reviews store three-letter codes; "US", "us" and "usa" mean "USA".
        std::vector<std::string> forms = Territory::storedForms(*territory);
        if (forms.empty()) forms.push_back(*territory);  // a blank text, as stored
        where += " AND " + Territory::condition("+territory", forms);
        for (std::string& form : forms) args.emplace_back(std::move(form));
    }
    // A negative LIMIT would mean "no limit" to SQLite.
    const std::int64_t limit = clampLimit(sampleLimit, 0, kMaxSamples);

    ReviewAnalysisResult result;
    warehouse.read([&](Db& db) {
        auto& stats = result.periodStats;
        stats.histogram = {{"1", 0}, {"2", 0}, {"3", 0}, {"4", 0}, {"5", 0}};
        // In floating point: a stray huge rating must not overflow the sum.
        double ratingSum = 0;
        {
            Statement& st = db.prepare("SELECT rating, COUNT(*) AS c FROM reviews WHERE " + where + " GROUP BY rating");
            bindArgs(st, args);
            while (st.step()) {
                // A review stored without a rating has nothing to add to a
                // distribution or an average.
                if (st.isNull(0)) continue;
                const std::int64_t rating = st.int64(0);
                const std::int64_t count = st.int64(1);
                stats.histogram[std::to_string(rating)] = count;
                stats.totalReviews += count;
                ratingSum += static_cast<double>(rating) * static_cast<double>(count);
            }
            st.reset();
        }
        if (stats.totalReviews > 0) {
            stats.averageRating =
                roundTo(ratingSum / static_cast<double>(stats.totalReviews), 2);
        }
        {
            // Equal creation times come newest id first, so samples are stable.
            Statement& st = db.prepare("SELECT review_id, rating, title, body, territory, created_date\nFROM reviews WHERE " +
                                       where + " AND +rating <= 2\nORDER BY created_date DESC, review_id DESC LIMIT ?");
            bindArgs(st, args);
            st.bind(static_cast<int>(args.size()) + 1, limit);
            while (st.step()) {
                ReviewAnalysisResult::ReviewSample s;
                s.id = st.text(0);
                s.rating = st.int64(1);
                s.title = st.optText(2);
                s.body = st.optText(3);
                s.territory = st.optText(4);
                s.createdDate = st.optText(5);
                result.topNegativeReviews.push_back(std::move(s));
            }
            st.reset();
        }
        auto& life = result.lifetime;
        {
            // Every lifetime figure from the app's running totals: counts and
            // rating sums per territory, in the territories' own order, then
            // added up here. However long the history, a row per territory.
            Statement& st = db.prepare(
                "SELECT territory, review_count, rated_count, rating_total FROM review_totals WHERE app_id = ? "
                "AND review_count > 0 ORDER BY territory");
            st.bind(1, appId);
            std::int64_t rated = 0;
            double ratingTotal = 0;
            while (st.step()) {
                const std::optional<std::string> rowTerritory = st.optText(0);
                const std::int64_t count = st.int64(1);
                life.totalWrittenReviews += count;
                if (rowTerritory == "IND") life.indiaReviews += count;
                rated += st.int64(2);
                ratingTotal += st.real(3);
                life.byTerritory.push_back({rowTerritory.value_or("UNKNOWN"), count});
            }
            st.reset();
            if (rated > 0) life.averageRating = roundTo(ratingTotal / static_cast<double>(rated), 2);
            std::stable_sort(life.byTerritory.begin(), life.byTerritory.end(),
                             [](const auto& a, const auto& b) { return a.count > b.count; });
        }
        {
            Statement& st = db.prepare(
                "SELECT platform, territory, summary_text FROM review_summaries WHERE app_id = ? "
                "ORDER BY platform, territory");
            st.bind(1, appId);
            while (st.step()) result.aiSummaries.push_back({st.text(0), st.optText(1), st.optText(2)});
            st.reset();
        }
    });

    result.appId = appId;
    result.period = QueryPeriod{window.start, window.end, periodDays};
    result.note = std::string(kNote);
    result.asOf = state ? state->lastSyncedAt : std::nullopt;
    result.syncStatus = state && state->status ? *state->status : std::string(rawValue(SyncSourceState::neverSynced));
    result.gaps = freshnessGaps(state);
    return result;
}

}  // namespace ReviewAnalysis

}  // namespace qelt
