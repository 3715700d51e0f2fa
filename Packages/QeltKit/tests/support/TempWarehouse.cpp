/*
 * Creates uniquely named temporary folders and keeps a warehouse in one for the life of a
 * TempWarehouse. The clock and the in-memory secret store belong to the object, so reopen() uses
 * the same ones again.
 */
#include "support/TempWarehouse.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <system_error>

namespace qelt {

// Only a folder this call created itself is returned; an existing name or an error leads to
// another try, up to 100.
std::filesystem::path makeUniqueTempDir(const std::string& prefix) {
    static std::atomic<unsigned> counter{0};
    std::random_device rd;
    const auto base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const auto name = prefix + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" +
                          std::to_string(rd());
        auto dir = base / name;
        std::error_code ec;
        if (std::filesystem::create_directory(dir, ec)) return dir;
    }
    throw std::runtime_error("could not create a temporary folder under " + base.string());
}

TempWarehouse::TempWarehouse(std::shared_ptr<const Clock> clock)
    : m_dir(makeUniqueTempDir("qelt-warehouse")),
      m_file(m_dir / "warehouse.sqlite"),
      m_clock(std::move(clock)),
      m_secrets(makeInMemorySecretStore()) {
    // The destructor does not run when a constructor throws, so the folder is removed here.
    try {
        m_warehouse = Warehouse::open(m_file, m_secrets, m_clock);
    } catch (...) {
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
        throw;
    }
}

// The warehouse is released before its files are deleted.
TempWarehouse::~TempWarehouse() {
    try {
        m_warehouse.reset();
    } catch (...) {
    }
    std::error_code ec;
    std::filesystem::remove_all(m_dir, ec);
}

// References obtained earlier may dangle afterwards. If open() throws, no warehouse is held.
Warehouse& TempWarehouse::reopen() {
    m_warehouse.reset();
    m_warehouse = Warehouse::open(m_file, m_secrets, m_clock);
    return *m_warehouse;
}

// Numbering starts at "r0" on each call.
std::vector<ReviewRow> bigReviews(int count) {
    std::vector<ReviewRow> rows;
    for (int i = 0; i < count; ++i)
        rows.push_back({"r" + std::to_string(i), "111", 5, "t", std::string(2000, 'x'), "US", "n", "2026-01-01"});
    return rows;
}

}  // namespace qelt
