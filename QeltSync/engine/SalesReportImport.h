#pragma once
// Turns one downloaded daily sales summary into the sales_metrics rows of the
// apps it is imported for. Pure: no warehouse, no network.
//
// A row belongs to an app when its Apple identifier or its parent identifier
// is the app's id, or its parent identifier is the app's SKU (that is how
// Apple names the app of an in-app purchase; the SKU is the target's stored
// one, or the SKU of the app's own rows in the same report). Only a row that
// names no app of the account that way (`account`: ids and SKUs of apps not
// imported for) is recognised by its title, and only when the whole title is
// the app's name (trimmed, ignoring case): "Chess" never claims the rows of
// "Chess Clock". Apple splits one product's day by device, version, price,
// promo code and more, so rows that meet on the stored key (app, day, SKU,
// product type, territory) are merged: units summed, and "Customer Price" and
// "Developer Proceeds" (per-unit amounts in the report) stored as totals,
// units x |amount|, summed. A refund (negative units) therefore gives
// negative totals. Proceeds are stored with "Currency of Proceeds" (currency),
// the customer price with "Customer Currency" (customerCurrency). Texts come
// from the latest row that has them. A sum that overflows or an amount that
// is not finite throws ValueOutOfRangeError.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/TSVParser.h"
#include "engine/ReportDayLedger.h"
#include "warehouse/WarehouseRecords.h"

namespace qelt {

struct SalesImport {
    // The merged rows of every target, in the order their keys were first met.
    std::vector<SalesMetricRow> rows;
    // Report rows recognised per target (before merging), in target order.
    std::vector<std::int64_t> matchedPerTarget;
    // The app's SKU as this report shows it (its own rows), per target; none
    // when the report has no row of the app itself.
    std::vector<std::optional<std::string>> skuPerTarget;
    // In-app purchase rows (a "Parent Identifier") that no target claimed: a
    // target whose SKU is unknown may own them, so its day is not settled.
    std::int64_t unattributedInAppRows = 0;

    [[nodiscard]] bool matchedAny() const noexcept {
        for (std::int64_t n : matchedPerTarget)
            if (n > 0) return true;
        return false;
    }
};

// `dayKey` stands in for an unreadable or empty "Begin Date".
[[nodiscard]] SalesImport buildSalesImport(const std::vector<TSVRow>& reportRows, const std::string& dayKey,
                                           const std::vector<ImportTarget>& targets, const AccountApps& account = {});
// The same straight from the report's text, read in place (no TSVRow per
// line): what the sales job uses, a day's report being thousands of lines.
[[nodiscard]] SalesImport buildSalesImport(std::string_view reportText, const std::string& dayKey,
                                           const std::vector<ImportTarget>& targets, const AccountApps& account = {});

}  // namespace qelt
