// Analytics segment benchmark.
//
// A large engagement report instance (every day of the window, split by
// territory, source type, device and event, and by an app-version column the
// warehouse does not keep) is mapped to metric values and stored:
// mapping the files to values (parse included) and storing them in a fresh
// warehouse, against bare SQLCipher inserting the same values with one
// statement in one transaction; the two alternate round by round.
//
// Usage: analytics_bench [days=60] [territories=20] [rounds=5]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "lib/BenchStats.h"
#include "engine/AnalyticsMetricMapping.h"
#include "lib/BareSqlcipher.h"
#include "engine/SyncEngine.h"
#include "platform/SecretStore.h"
#include "support/AnalyticsReports.h"
#include "support/TempWarehouse.h"
#include "warehouse/Warehouse.h"

using namespace qelt;
using namespace qelt::test;

namespace {

using qelt::bench::median;

using Seconds = std::chrono::duration<double>;

const char* const kTerritories[] = {"US", "GB", "DE", "FR", "JP", "CN", "CA", "AU", "IT", "ES", "NL", "SE",
                                    "NO", "DK", "FI", "PL", "BR", "MX", "IN", "KR", "TW", "HK", "SG", "CH"};
constexpr int kMaxTerritories = static_cast<int>(sizeof kTerritories / sizeof *kTerritories);

std::string dayOffset(int offset) {
    // Days counted back from 2026-03-14 on the proleptic Gregorian calendar.
    using namespace std::chrono;
    const sys_days day = sys_days(year{2026} / March / 14) - days(offset);
    const year_month_day ymd(day);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                  static_cast<unsigned>(ymd.day()));
    return buf;
}

// The instance's files: one per ten days, as Apple splits large instances.
std::vector<std::string> segmentFiles(int days, int territories, std::size_t& rowCount) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> counts(1, 500);
    std::vector<std::string> files;
    std::vector<EngagementRow> rows;
    rowCount = 0;
    for (int d = 0; d < days; ++d) {
        for (int t = 0; t < territories; ++t)
            for (const char* source : {"App Store search", "App Store browse", "Web referrer"})
                for (const char* device : {"iPhone", "iPad"})
                    for (const char* event : {"Impression", "Page view", "Tap"}) {
                        EngagementRow row;
                        row.date = dayOffset(d);
                        row.territory = kTerritories[t];
                        row.sourceType = source;
                        row.device = device;
                        row.event = event;
                        const int c = counts(rng);
                        row.counts = std::to_string(c);
                        row.uniqueCounts = std::to_string(c / 2 + 1);
                        rows.push_back(row);
                        ++rowCount;
                    }
        if ((d + 1) % 10 == 0 || d + 1 == days) {
            files.push_back(engagementText(rows));
            rows.clear();
        }
    }
    // Apple's app-version slices: the same rows once more for a second version.
    const std::size_t firstVersion = files.size();
    for (std::size_t i = 0; i < firstVersion; ++i) files.push_back(files[i]);
    rowCount *= 2;
    return files;
}

std::vector<AnalyticsMetricRow> metricRows(const AnalyticsMetricMapping::MetricBatch& batch, const std::string& appId) {
    std::vector<AnalyticsMetricRow> rows;
    rows.reserve(batch.values().size());
    for (const auto& [key, value] : batch.values())
        rows.push_back(AnalyticsMetricRow{appId, key.date, "DAILY", key.name, key.territory, key.sourceType, key.device,
                                          key.pageType, key.engagementType, key.platformVersion, value});
    return rows;
}

// The baseline: the same values inserted into bare SQLCipher with one
// prepared statement in one transaction. Seconds, the file's creation left
// out as the warehouse's is.
double bareInsert(const std::vector<AnalyticsMetricRow>& rows) {
    bench::BareSqlcipher bare;
    const auto t0 = std::chrono::steady_clock::now();
    sqlite3_stmt* st = nullptr;
    bare.check(sqlite3_prepare_v2(
        bare.handle(),
        "INSERT INTO analytics_metrics (app_id, metric_date, granularity, metric_name, territory, source_type, device,"
        " page_type, engagement_type, platform_version, value) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"
        " ON CONFLICT(app_id, metric_date, granularity, metric_name, territory, source_type, device, page_type,"
        " engagement_type, platform_version) DO UPDATE SET value = excluded.value",
        -1, &st, nullptr));
    bare.exec("BEGIN IMMEDIATE");
    for (const AnalyticsMetricRow& r : rows) {
        int i = 1;
        for (const std::string* text : {&r.appId, &r.date, &r.granularity, &r.name, &r.territory, &r.sourceType,
                                        &r.device, &r.pageType, &r.engagementType, &r.platformVersion}) {
            sqlite3_bind_text(st, i++, text->data(), static_cast<int>(text->size()), SQLITE_TRANSIENT);
        }
        sqlite3_bind_double(st, i, r.value);
        bare.check(sqlite3_step(st));
        sqlite3_reset(st);
    }
    bare.exec("COMMIT");
    sqlite3_finalize(st);
    return Seconds(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
    const int days = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
    const int territories = argc > 2 ? std::clamp(std::atoi(argv[2]), 1, kMaxTerritories) : 20;
    const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
    std::size_t fileRows = 0;
    const std::vector<std::string> files = segmentFiles(days, territories, fileRows);

    // The job's side: the files mapped to values and the values stored, in a
    // fresh warehouse each time.
    std::vector<AnalyticsMetricRow> rows;
    double mapping = 0;
    const auto job = [&] {
        TempWarehouse warehouse;
        const auto t0 = std::chrono::steady_clock::now();
        AnalyticsMetricMapping::MetricBatch batch;
        std::optional<std::string> cursor;
        for (const std::string& file : files) batch.addSegment(file, std::nullopt, "2000-01-01", cursor);
        rows = metricRows(batch, "1000000000");
        mapping = Seconds(std::chrono::steady_clock::now() - t0).count();
        warehouse.warehouse().upsertAnalyticsMetrics(rows);
        return Seconds(std::chrono::steady_clock::now() - t0).count();
    };
    const auto bare = [&] { return bareInsert(rows); };
    job();  // the rows for the bare side, and a warm-up of both
    bare();
    std::vector<double> jobs, bares, mappings;
    for (int round = 0; round < rounds; ++round) {
        if (round % 2 == 0) {
            jobs.push_back(job());
            bares.push_back(bare());
        } else {
            bares.push_back(bare());
            jobs.push_back(job());
        }
        mappings.push_back(mapping);
    }
    const double j = median(jobs);
    const double b = median(bares);
    std::printf("%zu file rows in %zu files -> %zu stored values; medians of %d alternating rounds\n", fileRows,
                files.size(), rows.size(), rounds);
    std::printf("  mapping and import: %.3f s (mapping alone %.3f s, %.0f file rows/s)\n", j, median(mappings),
                static_cast<double>(fileRows) / median(mappings));
    std::printf("  bare SQLCipher, the same values in one transaction: %.3f s  [baseline]\n", b);
    std::printf("  ratio mapping and import / baseline: %.2f\n", j / b);
    return 0;
}
