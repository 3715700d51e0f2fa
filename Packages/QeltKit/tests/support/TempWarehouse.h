#pragma once
// A warehouse in a fresh temporary folder, keyed from an in-memory secret
// store, removed again with the folder when the harness goes away.
//
//   TempWarehouse tw;                       // system clock
//   TempWarehouse tw(std::make_shared<FixedClock>(t));
//   tw.warehouse().upsertApp(...);
//
// Each harness gets its own folder (safe under ctest -j). Reopen() closes the
// warehouse and opens the same file again with the same key.

#include <filesystem>
#include <memory>
#include <vector>

#include "core/Clock.h"
#include "platform/SecretStore.h"
#include "warehouse/Warehouse.h"

namespace qelt {

// A unique, newly created folder under the system temp folder. The prefix
// names the caller in the folder's name.
[[nodiscard]] std::filesystem::path makeUniqueTempDir(const std::string& prefix = "qelt-test");

// `count` reviews of app "111" with 2 kB bodies: a few of them fill pages
// (and WAL frames) fast.
[[nodiscard]] std::vector<ReviewRow> bigReviews(int count);

class TempWarehouse final {
public:
    explicit TempWarehouse(std::shared_ptr<const Clock> clock = systemClock());
    ~TempWarehouse();
    TempWarehouse(const TempWarehouse&) = delete;
    TempWarehouse& operator=(const TempWarehouse&) = delete;

    [[nodiscard]] Warehouse& warehouse() { return *m_warehouse; }
    [[nodiscard]] Warehouse* operator->() { return m_warehouse.get(); }
    // The warehouse file.
    [[nodiscard]] const std::filesystem::path& path() const noexcept { return m_file; }
    // The temporary folder holding the file.
    [[nodiscard]] const std::filesystem::path& dir() const noexcept { return m_dir; }
    [[nodiscard]] const std::shared_ptr<SecretStore>& secrets() const noexcept { return m_secrets; }

    // Closes the warehouse and opens the same file again.
    Warehouse& reopen();

private:
    std::filesystem::path m_dir;
    std::filesystem::path m_file;
    std::shared_ptr<const Clock> m_clock;
    std::shared_ptr<SecretStore> m_secrets;
    std::unique_ptr<Warehouse> m_warehouse;
};

}  // namespace qelt
