#pragma once
// The in-app purchases and auto-renewable subscriptions of one app as the
// warehouse holds them (the catalogue the sync replaces as a whole), with one
// display name, description and locale per product and a count per type.
//
// The localization is chosen per value: the product's first English locale
// ("en%", case-insensitive, smallest locale text) when that row has the value,
// else the product's first locale of any language. So a product whose first
// English row lacks a name takes its name from its first locale overall, while
// its description and locale may still come from the English row.
//
// Read-only and stateless: safe to call from any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "queries/QueryHelpers.h"

namespace qelt {

class Warehouse;

struct IAPCatalogResult {
    struct TypeGroup {
        std::string iapType;  // "UNKNOWN" for products without a type
        std::int64_t count = 0;

        [[nodiscard]] nlohmann::json toJson() const;
        bool operator==(const TypeGroup&) const = default;
    };

    struct Product {
        std::string iapId;
        std::optional<std::string> referenceName;
        std::optional<std::string> productId;
        std::optional<std::string> iapType;
        std::optional<std::string> state;
        std::optional<std::string> subscriptionPeriod;
        bool familySharable = false;  // stored integer 1 only
        std::optional<std::string> displayName;
        std::optional<std::string> displayDescription;
        std::optional<std::string> locale;

        [[nodiscard]] nlohmann::json toJson() const;
        bool operator==(const Product&) const = default;
    };

    std::string appId;
    std::string syncStatus;
    std::int64_t productCount = 0;
    std::vector<TypeGroup> byType;   // ascending by type text
    std::vector<Product> products;   // by type, then reference name (missing ones first)
    std::string note;

    [[nodiscard]] nlohmann::json toJson() const;
    bool operator==(const IAPCatalogResult&) const = default;
};

namespace IAPCatalog {

inline constexpr const char* kNoProductsNote =
    "No IAP or subscription products in warehouse. Sync IAP Catalog, or this app has none configured.";
inline constexpr const char* kProductsNote =
    "Includes inAppPurchasesV2 and auto-renewable subscriptions from subscriptionGroups.";

// Lists the app's catalogue. Throws the warehouse's error when the sync-state
// read or the catalogue query fails.
[[nodiscard]] IAPCatalogResult run(Warehouse& warehouse, const std::string& appId);

}  // namespace IAPCatalog

}  // namespace qelt
