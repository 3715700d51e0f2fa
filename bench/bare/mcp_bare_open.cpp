// The bare side of mcp_bench's start-up figure: what qelt-mcp has to do
// before it can answer, and nothing more. It takes the warehouse key from
// the system keyring, opens the file with bare SQLCipher and runs the first
// reads qelt-mcp's opening runs (the schema, the applied migrations, the
// interrupted-sync check, the tracked apps), then prints the number of
// tracked apps. A program of its own, linked with only what it calls, so the
// anchor pays for no code it does not run.
//
//   mcp_bare_open path/to/warehouse.sqlite

#include <sqlite3.h>

#include <cstdio>

#include "platform/SecretStore.h"
#include "warehouse/WarehouseKeyStore.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s path/to/warehouse.sqlite\n", argv[0]);
        return 2;
    }
    qelt::SecretBytes key;
    try {
        key = qelt::WarehouseKeyStore::loadExisting(*qelt::makeSystemSecretStore());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "no key: %s\n", e.what());
        return 1;
    }
    sqlite3* h = nullptr;
    if (sqlite3_open_v2(argv[1], &h, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) return 1;
    sqlite3_key(h, key.data(), static_cast<int>(key.size()));
    int apps = 0;
    const auto count = [](void* n, int, char**, char**) {
        ++*static_cast<int*>(n);
        return 0;
    };
    const char* reads[] = {
        "SELECT count(*) FROM sqlite_master",
        "SELECT identifier FROM grdb_migrations",
        "SELECT EXISTS(SELECT 1 FROM sync_runs WHERE finished_at IS NULL) "
        "OR EXISTS(SELECT 1 FROM sync_state WHERE status = 'syncing')",
    };
    for (const char* sql : reads) {
        if (sqlite3_exec(h, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
            sqlite3_close(h);
            return 1;
        }
    }
    if (sqlite3_exec(h, "SELECT app_id, name, bundle_id FROM tracked_apps WHERE enabled = 1 ORDER BY name COLLATE NOCASE ASC",
                     count, &apps, nullptr) != SQLITE_OK) {
        sqlite3_close(h);
        return 1;
    }
    sqlite3_close(h);
    std::printf("%d\n", apps);
    std::fflush(stdout);
    return 0;
}
