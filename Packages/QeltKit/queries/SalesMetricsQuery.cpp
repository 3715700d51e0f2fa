#include "queries/SalesMetricsQuery.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <unordered_map>

#include "base/FirstFailure.h"
#include "core/QeltPaths.h"
#include "core/Vocabulary.h"
#include "queries/Territory.h"
#include "warehouse/Warehouse.h"

namespace qelt {

using nlohmann::json;
using namespace QueryHelpers;

void UnitBreakdown::put(json& object) const {
    object["downloads"] = downloads;
    object["first_time_downloads"] = firstTimeDownloads;
    object["redownloads"] = redownloads;
    object["updates"] = updates;
    object["in_app_purchases"] = inAppPurchases;
}

void UnitBreakdown::add(SalesMetrics::UnitKind kind, std::int64_t units) {
    switch (kind) {
        case SalesMetrics::UnitKind::FirstTimeDownload:
            firstTimeDownloads += units;
            downloads += units;
            break;
        case SalesMetrics::UnitKind::Redownload:
            redownloads += units;
            downloads += units;
            break;
        case SalesMetrics::UnitKind::Update: updates += units; break;
        case SalesMetrics::UnitKind::InAppPurchase: inAppPurchases += units; break;
        case SalesMetrics::UnitKind::Other: break;
    }
}

namespace {

// The money keys of the rows and of the whole result.
constexpr const char* kRowAmount = "proceeds";
constexpr const char* kTotalAmount = "total_proceeds";
constexpr const char* kCurrency = "proceeds_currency";
constexpr const char* kByCurrency = "proceeds_by_currency";

}  // namespace

json SalesMetricsResult::DayRow::toJson() const {
    json j{{"date", date}, {"units", units}};
    kinds.put(j);
    proceeds.put(j, kRowAmount, kCurrency, kByCurrency);
    return j;
}

json SalesMetricsResult::TerritoryRow::toJson() const {
    json j{{"territory", territory}, {"units", units}};
    kinds.put(j);
    proceeds.put(j, kRowAmount, kCurrency, kByCurrency);
    return j;
}

json SalesMetricsResult::ProductTypeRow::toJson() const {
    json j{{"product_type", productType}, {"category", category}, {"units", units}};
    proceeds.put(j, kRowAmount, kCurrency, kByCurrency);
    return j;
}

json SalesMetricsResult::toJson() const {
    json j{
        {"app_id", appId},
        {"period", period.toJson()},
        {"sync_status", syncStatus},
        {"total_units", totalUnits},
        {"by_day", listToJson(byDay)},
        {"by_territory", listToJson(byTerritory)},
        {"by_product_type", listToJson(byProductType)},
        {"note", note},
    };
    kinds.put(j);
    totalProceeds.put(j, kTotalAmount, kCurrency, kByCurrency);
    putOptional(j, "coverage_from", coverageFrom);
    putOptional(j, "coverage_to", coverageTo);
    return j;
}

namespace SalesMetrics {

namespace {

// Apple's product type identifiers, as the sales reports spell them:
//   first-time downloads: 1 (iPhone and iPod touch; iOS and tvOS), 1F (universal), 1T (iPad), F1 (Mac),
//     1E, 1EP, 1EU (custom apps for iPhone, iPad, universal), 1-B and F1-B (app bundles, iOS and Mac);
//   redownloads: 3 (iPhone; iOS and tvOS), 3F (universal), 3T (iPad), F3 (Mac);
//   updates: 7 (iPhone; iOS and tvOS), 7F (universal), 7T (iPad), F7 (Mac);
//   in-app purchases: IA1 (purchase), IA9 (non-renewing subscription), IAY (auto-renewable subscription),
//     IAC (free subscription), their Mac forms IA1-M, IA9-M, IAY-M, IAC-M, and FI1 (Mac in-app purchase).
// Any other type beginning with IA or FI is taken as an in-app purchase too,
// as the category does.
const std::vector<std::string_view> kFirstTimeDownloads{"1", "1F", "1T", "F1", "1E", "1EP", "1EU", "1-B", "F1-B"};
const std::vector<std::string_view> kRedownloads{"3", "3F", "3T", "F3"};
const std::vector<std::string_view> kUpdates{"7", "7F", "7T", "F7"};
const std::vector<std::string_view> kAutoRenewable{"IAY", "IAY-M"};

std::string upper(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

bool isInAppPurchase(std::string_view upperType) {
    return upperType.rfind("IA", 0) == 0 || upperType.rfind("FI", 0) == 0;
}

bool contains(const std::vector<std::string_view>& list, std::string_view value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

constexpr std::string_view kFilter = " FROM sales_metrics WHERE app_id = ? AND report_date >= ? AND report_date <= ?";

using UnitKind = SalesMetrics::UnitKind;

// Binds the shared filter's arguments (the territory's stored forms only when
// they are part of the filter).
void bindFilter(Statement& st, const std::string& appId, const PeriodBounds& window,
                const std::vector<std::string>& territoryForms) {
    st.bind(1, appId).bind(2, window.start).bind(3, window.end);
    int index = 4;
    for (const std::string& form : territoryForms) st.bind(index++, form);
}

// The territories with rows of the app in the window, in text order.
std::vector<std::string> territoriesWithRows(Warehouse& warehouse, const std::string& appId,
                                             const PeriodBounds& window) {
    return warehouse.read([&](Db& db) {
        Statement& st = db.prepare("SELECT DISTINCT territory" + std::string(kFilter) +
                                   " AND territory IS NOT NULL ORDER BY territory");
        bindFilter(st, appId, window, {});
        std::vector<std::string> out;
        while (st.step()) out.push_back(st.text(0));
        st.reset();
        return out;
    });
}

// A text of at most 7 bytes as one number, its length in the top byte, so
// two such texts are equal exactly when their numbers are; 0 for a longer
// text. Territories, currencies and product types all fit.
std::uint64_t packed(std::string_view text) {
    if (text.size() > 7) return 0;
    std::uint64_t key = static_cast<std::uint64_t>(text.size() + 1) << 56;
    for (std::size_t i = 0; i < text.size(); ++i) {
        key |= static_cast<std::uint64_t>(static_cast<unsigned char>(text[i])) << (8 * i);
    }
    return key;
}

// Slot numbers for the distinct texts of one column. A window holds
// thousands of rows but a handful of product types, a few dozen currencies,
// a couple of hundred territories and days: each row's text is looked up
// (the previous row's first, as rows of one day come together) and the slot
// number does the rest, so a row allocates nothing and compares numbers.
class TextSlots {
public:
    // The slot of `text`; a text not met before gets the next number.
    [[nodiscard]] std::size_t slot(std::string_view text) {
        const std::uint64_t key = packed(text);
        if (key == 0) return longSlot(text);
        if (key == m_lastKey) return m_last;
        if (2 * (m_texts.size() + 1) > m_table.size()) grow();
        const std::size_t mask = m_table.size() - 1;
        std::size_t i = hash(key) & mask;
        while (m_table[i].key != 0 && m_table[i].key != key) i = (i + 1) & mask;
        if (m_table[i].key == 0) m_table[i] = {key, add(text)};
        m_lastKey = key;
        m_last = m_table[i].slot;
        return m_last;
    }
    [[nodiscard]] const std::string& text(std::size_t slot) const { return m_texts[slot]; }
    [[nodiscard]] std::size_t size() const { return m_texts.size(); }

private:
    struct Entry {
        std::uint64_t key = 0;  // 0: free
        std::size_t slot = 0;
    };

    static std::size_t hash(std::uint64_t key) {
        return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> 32);
    }

    std::size_t add(std::string_view text) {
        m_texts.emplace_back(text);
        return m_texts.size() - 1;
    }

    void grow() {
        std::vector<Entry> old = std::move(m_table);
        m_table.assign(std::max<std::size_t>(64, old.size() * 2), Entry{});
        const std::size_t mask = m_table.size() - 1;
        for (const Entry& e : old) {
            if (e.key == 0) continue;
            std::size_t i = hash(e.key) & mask;
            while (m_table[i].key != 0) i = (i + 1) & mask;
            m_table[i] = e;
        }
    }

    // Longer texts (the days): the previous row's first, compared in place.
    std::size_t longSlot(std::string_view text) {
        if (m_lastLong < m_texts.size()) {
            const std::string& last = m_texts[m_lastLong];
            bool same = last.size() == text.size();
            for (std::size_t i = 0; same && i < text.size(); ++i) same = last[i] == text[i];
            if (same) return m_lastLong;
        }
        auto it = m_long.find(text);
        if (it == m_long.end()) {
            const std::size_t slot = add(text);
            it = m_long.emplace(m_texts[slot], slot).first;
        }
        m_lastLong = it->second;
        return m_lastLong;
    }

    std::deque<std::string> m_texts;  // never moved, so the long index's keys stay valid
    std::vector<Entry> m_table;       // short texts, open addressing, at most half full
    std::unordered_map<std::string_view, std::size_t> m_long;
    std::uint64_t m_lastKey = 0;
    std::size_t m_last = 0;
    std::size_t m_lastLong = static_cast<std::size_t>(-1);
};

// The sums of one group of rows: units per product type slot, proceeds per
// currency slot. The breakdown by kind follows from the units per type.
struct Tally {
    struct Amount {
        double sum = 0;
        bool moved = false;  // a row held a non-zero amount
    };
    std::vector<std::int64_t> unitsByType;
    std::vector<Amount> money;

    void add(std::size_t type, std::size_t currency, std::int64_t units, double proceeds) {
        if (type >= unitsByType.size()) unitsByType.resize(type + 1);
        unitsByType[type] += units;
        if (currency >= money.size()) money.resize(currency + 1);
        Amount& a = money[currency];
        a.sum += proceeds;
        a.moved = a.moved || proceeds != 0;
    }

    [[nodiscard]] std::int64_t units() const {
        std::int64_t n = 0;
        for (const std::int64_t u : unitsByType) n += u;
        return n;
    }

    [[nodiscard]] UnitBreakdown kinds(const std::vector<UnitKind>& kindOfType) const {
        UnitBreakdown b;
        for (std::size_t t = 0; t < unitsByType.size(); ++t) b.add(kindOfType[t], unitsByType[t]);
        return b;
    }

    [[nodiscard]] MoneyTotal proceeds(const TextSlots& currencies) const {
        CurrencySums sums;
        for (std::size_t c = 0; c < money.size(); ++c) {
            if (money[c].moved) sums.add(currencies.text(c), money[c].sum, true);
        }
        return MoneyTotal::of(sums);
    }
};

// The tallies of one grouping (by day, territory or product type), one per
// distinct value, in slot order.
struct Grouping {
    TextSlots keys;
    std::vector<Tally> tallies;

    [[nodiscard]] std::size_t slot(std::string_view key) {
        const std::size_t slot = keys.slot(key);
        if (slot == tallies.size()) tallies.emplace_back();
        return slot;
    }
};

// Most units first; equal counts in label order, so a result is stable from
// one call to the next.
template <class Row>
void sortByUnits(std::vector<Row>& rows, std::string Row::*label) {
    std::stable_sort(rows.begin(), rows.end(), [label](const Row& a, const Row& b) {
        if (a.units != b.units) return a.units > b.units;
        return a.*label < b.*label;
    });
}

}  // namespace

std::string category(std::string_view productType) {
    const std::string t = upper(productType);
    const auto startsWith = [&](std::string_view p) { return t.rfind(p, 0) == 0; };
    if (t == "1" || t == "1-B" || startsWith("F1") || t == "1F" || t == "1T") return "app_download";
    if (startsWith("IA") || startsWith("FI")) return "in_app_purchase";
    if (startsWith("CS")) return "subscription";
    if (t.find("SUB") != std::string::npos) return "subscription";
    return "other";
}

UnitKind unitKind(std::string_view productType) {
    const std::string t = upper(productType);
    if (contains(kFirstTimeDownloads, t)) return UnitKind::FirstTimeDownload;
    if (contains(kRedownloads, t)) return UnitKind::Redownload;
    if (contains(kUpdates, t)) return UnitKind::Update;
    if (isInAppPurchase(t)) return UnitKind::InAppPurchase;
    return UnitKind::Other;
}

const std::vector<std::string_view>& autoRenewableSubscriptionTypes() { return kAutoRenewable; }

UnitBreakdown unitsBetween(Warehouse& warehouse, const std::string& appId, const std::string& start,
                           const std::string& end) {
    const std::string sql = "SELECT product_type, COALESCE(SUM(units), 0)" + std::string(kFilter) +
                            " GROUP BY product_type";
    return warehouse.read([&](Db& db) {
        Statement& st = db.prepare(sql);
        st.bind(1, appId).bind(2, start).bind(3, end);
        UnitBreakdown u;
        while (st.step()) u.add(unitKind(st.text(0)), st.optInt64(1).value_or(0));
        st.reset();
        return u;
    });
}

std::string unitsNote() {
    return "Units from daily SALES SUMMARY. Apple retains ~365 days; " + std::string(QeltPaths::productName) +
           " keeps downloaded days forever. downloads counts app downloads only: first_time_downloads (product "
           "types 1, 1F, 1T, F1, 1E, 1EP, 1EU, 1-B, F1-B) plus redownloads (3, 3F, 3T, F3); updates (7, 7F, 7T, "
           "F7) and in_app_purchases (IA*, FI*) are counted apart. total_units and units add every product type, "
           "updates and in-app purchases included. Proceeds are added per currency (proceeds_by_currency); "
           "total_proceeds and proceeds are given only when one currency is involved, with proceeds_currency "
           "beside them.";
}

SalesMetricsResult run(Warehouse& warehouse, const std::string& appId, int periodDays,
                       const std::optional<std::string>& territory) {
    const PeriodBounds window = periodBounds(periodDays, false, warehouse.clock());
    std::optional<SyncStateRow> state;
    SalesMetricsResult result;

    // A blank text means "every territory", like no territory at all; a code
    // meets the rows of either of its ISO forms ("usa", "USA" and "us" the
    // stored "US").
    const std::vector<std::string> territoryForms =
        territory ? Territory::storedForms(*territory) : std::vector<std::string>{};
    const std::string filter =
        std::string(kFilter) +
        (territoryForms.empty() ? std::string() : " AND " + Territory::condition("territory", territoryForms));

    // One pass over the window's rows: each is added to the totals, its day,
    // its territory and its product type. The rows come in index order and
    // are few enough per app to add up here, which spares four grouped scans.
    const std::string sql = "SELECT report_date, territory, product_type, " + MoneySql::currency() +
                            ", units, developer_proceeds" + filter;
    Tally total;
    Grouping days, territories, types;
    TextSlots currencies;
    std::vector<UnitKind> kinds;  // by product type slot, each type classified once
    // The sync state, the coverage and the rows in one read block: one
    // snapshot, one transaction.
    warehouse.read([&](Db& db) {
        state = Warehouse::readSyncState(db, appId, DataSourceKind::salesReports);
        // Coverage is a nicety: without it the figures still stand. (A
        // damaged file is not: that error ends the call.)
        try {
            const ReportDayStats stats = Warehouse::readReportDayStats(db, "sales", "SALES");
            result.coverageFrom = stats.minDate;
            result.coverageTo = stats.maxDate;
        } catch (const SqliteError& e) {
            if (Warehouse::isDamage(e)) throw;
            FirstFailure coverage;
            coverage.keep(e.what());
            coverage.log("sales coverage left out");
        }

        Statement& st = db.prepare(sql);
        bindFilter(st, appId, window, territoryForms);
        while (st.step()) {
            const std::size_t type = types.slot(st.textView(2));
            if (type == kinds.size()) kinds.push_back(unitKind(types.keys.text(type)));
            const std::size_t currency = currencies.slot(st.textView(3));
            const std::int64_t units = st.optInt64(4).value_or(0);
            const double proceeds = st.optReal(5).value_or(0);
            const std::size_t day = days.slot(st.textView(0));
            const std::size_t place = territories.slot(st.isNull(1) ? std::string_view("UNKNOWN") : st.textView(1));
            total.add(type, currency, units, proceeds);
            days.tallies[day].add(type, currency, units, proceeds);
            territories.tallies[place].add(type, currency, units, proceeds);
            types.tallies[type].add(type, currency, units, proceeds);
        }
        st.reset();
    });
    result.totalUnits = total.units();
    result.kinds = total.kinds(kinds);
    result.totalProceeds = total.proceeds(currencies);
    for (std::size_t i = 0; i < days.tallies.size(); ++i) {
        const Tally& t = days.tallies[i];
        result.byDay.push_back({days.keys.text(i), t.units(), t.kinds(kinds), t.proceeds(currencies)});
    }
    std::sort(result.byDay.begin(), result.byDay.end(),
              [](const auto& a, const auto& b) { return a.date < b.date; });
    for (std::size_t i = 0; i < territories.tallies.size(); ++i) {
        const Tally& t = territories.tallies[i];
        result.byTerritory.push_back({territories.keys.text(i), t.units(), t.kinds(kinds), t.proceeds(currencies)});
    }
    for (std::size_t i = 0; i < types.tallies.size(); ++i) {
        const Tally& t = types.tallies[i];
        const std::string& type = types.keys.text(i);
        result.byProductType.push_back({type, category(type), t.units(), t.proceeds(currencies)});
    }
    sortByUnits(result.byTerritory, &SalesMetricsResult::TerritoryRow::territory);
    if (result.byTerritory.size() > static_cast<std::size_t>(kTerritoryLimit)) {
        result.byTerritory.resize(static_cast<std::size_t>(kTerritoryLimit));
    }
    sortByUnits(result.byProductType, &SalesMetricsResult::ProductTypeRow::productType);

    result.appId = appId;
    result.period = QueryPeriod{window.start, window.end, periodDays};
    result.syncStatus = state && state->status ? *state->status : std::string(rawValue(SyncSourceState::neverSynced));
    result.note = result.totalUnits == 0 ? std::string(kEmptyNote) : unitsNote();
    if (!territoryForms.empty() && result.byDay.empty()) {
        // Nothing in this territory: say which territories do have rows.
        const std::vector<std::string> others = territoriesWithRows(warehouse, appId, window);
        if (!others.empty()) result.note = Territory::noMatchNote(*territory, others) + " " + result.note;
    }
    return result;
}

}  // namespace SalesMetrics

}  // namespace qelt
