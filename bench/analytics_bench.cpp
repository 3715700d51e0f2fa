// Analytics segment benchmark.
//
// A large engagement report instance (every day of the window, split by
// territory, source type, device and event, and by an app-version column the
// warehouse does not keep) is mapped to metric values and stored:
// 1. mapping: file rows per second through MetricBatch (parse included);
// 2. storing the merged values in one batch write, against a baseline
//    measured in the same run: values written one call (one transaction,
//    one sync to disk) each, as a value-by-value import would. The baseline
//    writes only the first 2000 values (it is that slow); rates are compared.
//
// Usage: analytics_bench [days=60] [territories=20]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/AnalyticsMetricMapping.h"
#include "engine/SyncEngine.h"
#include "platform/SecretStore.h"
#include "support/AnalyticsReports.h"
#include "support/TempWarehouse.h"
#include "warehouse/Warehouse.h"

using namespace qelt;
using namespace qelt::test;

namespace {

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

}  // namespace

int main(int argc, char** argv) {
    const int days = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
    const int territories = argc > 2 ? std::clamp(std::atoi(argv[2]), 1, kMaxTerritories) : 20;

    std::size_t fileRows = 0;
    const std::vector<std::string> files = segmentFiles(days, territories, fileRows);

    // 1. Mapping.
    AnalyticsMetricMapping::MetricBatch batch;
    std::optional<std::string> cursor;
    const auto mapStart = std::chrono::steady_clock::now();
    for (const std::string& file : files) batch.addSegment(file, std::nullopt, "2000-01-01", cursor);
    const double mapSeconds = Seconds(std::chrono::steady_clock::now() - mapStart).count();
    const std::vector<AnalyticsMetricRow> rows = metricRows(batch, "1000000000");
    std::printf("mapping: %zu file rows in %zu files -> %zu stored values in %.3f s (%.0f rows/s)\n", fileRows,
                files.size(), rows.size(), mapSeconds, static_cast<double>(fileRows) / mapSeconds);

    // 2. Storing: one batch against one call per value.
    TempWarehouse batchWarehouse;
    const auto batchStart = std::chrono::steady_clock::now();
    batchWarehouse.warehouse().upsertAnalyticsMetrics(rows);
    const double batchSeconds = Seconds(std::chrono::steady_clock::now() - batchStart).count();

    TempWarehouse singleWarehouse;
    const std::size_t sample = std::min<std::size_t>(rows.size(), 2000);
    const auto singleStart = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < sample; ++i) {
        const AnalyticsMetricRow& r = rows[i];
        singleWarehouse.warehouse().upsertAnalyticsMetric(r.appId, r.date, r.granularity, r.name, r.territory,
                                                          r.sourceType, r.device, r.pageType, r.engagementType,
                                                          r.platformVersion, r.value);
    }
    const double singleSeconds = Seconds(std::chrono::steady_clock::now() - singleStart).count();

    std::printf("store, one batch:      %zu values in %.3f s (%.0f values/s)\n", rows.size(), batchSeconds,
                static_cast<double>(rows.size()) / batchSeconds);
    const double batchRate = static_cast<double>(rows.size()) / batchSeconds;
    const double singleRate = static_cast<double>(sample) / singleSeconds;
    std::printf("store, one call each:  %zu values in %.3f s (%.0f values/s)  [baseline]\n", sample, singleSeconds,
                singleRate);
    std::printf("ratio batch/baseline: %.1fx the baseline's rate\n", batchRate / singleRate);
    return 0;
}
