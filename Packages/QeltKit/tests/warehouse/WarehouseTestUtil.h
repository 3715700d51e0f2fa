#pragma once
// Small helpers of the warehouse tests: read any query back as text rows, and
// secret stores with faults or shared across processes.

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/SecretStore.h"
#include "warehouse/Warehouse.h"

namespace qelt::testing {

using Cell = std::optional<std::string>;
using Row = std::vector<Cell>;

// Every row of a query, each value as SQLite's text form (NULL as nullopt).
inline std::vector<Row> rowsOf(Warehouse& w, const std::string& sql) {
    return w.read([&](Db& db) {
        std::vector<Row> rows;
        Statement s(db.handle(), sql);
        while (s.step()) {
            Row r;
            for (int c = 0; c < s.columnCount(); ++c) r.push_back(s.optText(c));
            rows.push_back(std::move(r));
        }
        return rows;
    });
}

inline Row row(std::initializer_list<const char*> cells) {
    Row r;
    for (const char* c : cells) r.push_back(c ? Cell(c) : std::nullopt);
    return r;
}

inline std::string fileBytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A store that answers every call with one status, like a denied keyring.
class FailingSecretStore final : public SecretStore {
public:
    explicit FailingSecretStore(SecretStatus s) : m_result(s, "denied") {}
    SecretResult add(const SecretItemKey&, const SecretBytes&) override { return m_result; }
    SecretResult copy(const SecretItemKey&, SecretBytes*) override { return m_result; }
    SecretResult update(const SecretItemKey&, const SecretBytes&) override { return m_result; }
    SecretResult remove(const SecretItemKey&) override { return m_result; }

private:
    SecretResult m_result;
};

// One item per file in a folder, added atomically with link(2), so several
// processes share it the way they share the system keyring.
class FileSecretStore final : public SecretStore {
public:
    explicit FileSecretStore(std::filesystem::path dir) : m_dir(std::move(dir)) {}
    SecretResult add(const SecretItemKey& key, const SecretBytes& value) override {
        const auto tmp = m_dir / (name(key) + ".tmp." + std::to_string(::getpid()));
        {
            std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(value.data()), static_cast<std::streamsize>(value.size()));
        }
        const int rc = ::link(tmp.c_str(), (m_dir / name(key)).c_str());
        std::filesystem::remove(tmp);
        return rc == 0 ? SecretStatus::Success : SecretStatus::DuplicateItem;
    }
    SecretResult copy(const SecretItemKey& key, SecretBytes* out) override {
        const auto p = m_dir / name(key);
        if (!std::filesystem::exists(p)) return SecretStatus::ItemNotFound;
        const std::string bytes = fileBytes(p);
        out->assign(bytes.begin(), bytes.end());
        return SecretStatus::Success;
    }
    SecretResult update(const SecretItemKey&, const SecretBytes&) override { return SecretStatus::Failed; }
    SecretResult remove(const SecretItemKey& key) override {
        return std::filesystem::remove(m_dir / name(key)) ? SecretStatus::Success : SecretStatus::ItemNotFound;
    }

private:
    static std::string name(const SecretItemKey& k) { return k.service + "__" + k.account; }
    std::filesystem::path m_dir;
};

}  // namespace qelt::testing
