/*
 * Tells whether the warehouse holds rows of an app by asking for a single row per table instead of
 * counting. Both functions prepare their query inside a warehouse read, bind the id, step once and
 * reset.
 */
#include "queries/AppLookup.h"

#include <array>

#include "warehouse/Database.h"
#include "warehouse/Warehouse.h"

namespace qelt::AppLookup {

bool hasRows(Warehouse& warehouse, const std::string& appId) {
    // Each lookup leads with the app column of an index or primary key; the
    // finance table, read last, is small (one row per product and period).
    static constexpr std::array<const char*, 9> kLookups{{
        "SELECT 1 FROM sales_metrics WHERE app_id = ? LIMIT 1",
        "SELECT 1 FROM reviews WHERE app_id = ? LIMIT 1",
        "SELECT 1 FROM subscription_events WHERE app_id = ? LIMIT 1",
        "SELECT 1 FROM subscriber_snapshots WHERE app_id = ? LIMIT 1",
        "SELECT 1 FROM subscription_summary WHERE app_id = ? LIMIT 1",
        "SELECT 1 FROM analytics_metrics WHERE app_id = ? LIMIT 1",
        "SELECT 1 FROM iap_products WHERE app_id = ? LIMIT 1",
        "SELECT 1 FROM review_summaries WHERE app_id = ? LIMIT 1",
        "SELECT 1 FROM finance_events WHERE apple_identifier = ? LIMIT 1",
    }};
    return warehouse.read([&](Db& db) {
        for (const char* sql : kLookups) {
            Statement& st = db.prepare(sql);
            st.bind(1, appId);
            const bool found = st.step();
            // Reset comes before the return, so a hit does not leave the statement standing on its
            // row.
            st.reset();
            // The first hit ends the search; an unknown id costs all nine lookups.
            if (found) return true;
        }
        return false;
    });
}

bool hasRowsIn(Warehouse& warehouse, std::string_view table, const std::string& appId) {
    // A bound parameter can stand for a value but not for a table name, so the name goes into the
    // text.
    const std::string sql = "SELECT 1 FROM " + std::string(table) + " WHERE app_id = ? LIMIT 1";
    return warehouse.read([&](Db& db) {
        Statement& st = db.prepare(sql);
        st.bind(1, appId);
        const bool found = st.step();
        st.reset();
        return found;
    });
}

}  // namespace qelt::AppLookup
