#pragma once
// The warehouse's ordered migrations. Their identifiers and scripts are a
// stored-file format shared by both programs: a migration, once released, is
// never edited; a schema change is a new migration at the end.

#include <span>
#include <string_view>

namespace qelt {

struct WarehouseMigration {
    std::string_view identifier;  // recorded in grdb_migrations.identifier
    std::string_view sql;         // one script of several statements
};

// In the order they are applied.
[[nodiscard]] std::span<const WarehouseMigration> warehouseMigrations();

// The table of applied migrations, named as existing files name it.
inline constexpr std::string_view kMigrationsTableSql =
    "CREATE TABLE IF NOT EXISTS grdb_migrations (identifier TEXT NOT NULL PRIMARY KEY)";

}  // namespace qelt
