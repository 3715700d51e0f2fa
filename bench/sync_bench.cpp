// Sync engine benchmark.
//
// 1. A 365-day sales backfill of a large vendor (ten tracked apps, every day
//    split by territory, device and price) from the fake App Store Connect
//    with no latency: report rows per second, against a baseline measured in
//    the same run (downloading and parsing the same reports without storing),
//    the two alternating run by run; and the job's own peak memory.
// 2. With a fixed latency per request (a small vendor, so the network and not
//    the parsing dominates), the jobs of one app overlap: syncApp
//    takes about as long as its slowest job, not the sum of all of them.
//    Each round times every job alone and syncApp, the order alternating
//    from round to round; the ratio is syncApp over that round's slowest job.
//
// Both ratios are the median of the rounds' ratios with their spread.
//
// Usage: sync_bench [days=365] [latency_ms=20] [rounds=7]

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <optional>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "lib/BenchStats.h"
#include "core/QeltClient.h"
#include "core/TSVParser.h"
#include "engine/SalesReportImport.h"
#include "engine/SyncEngine.h"
#include "support/AppleReports.h"
#include "support/FakeAppStoreConnect.h"
#include "support/ReviewsFixtures.h"
#include "support/SalesReportServer.h"
#include "support/TempWarehouse.h"

using namespace qelt;
using namespace qelt::test;

namespace {

using qelt::bench::median;

using Seconds = std::chrono::duration<double>;

constexpr int kApps = 10;
constexpr int kTerritories = 40;
const char* const kTerritoryCodes[] = {"US", "GB", "DE", "FR", "JP", "CN", "CA", "AU", "IT", "ES", "NL", "SE",
                                       "NO", "DK", "FI", "PL", "BR", "MX", "IN", "KR", "TW", "HK", "SG", "CH",
                                       "AT", "BE", "IE", "PT", "NZ", "ZA", "TR", "IL", "AE", "SA", "RU", "UA",
                                       "CZ", "HU", "RO", "GR"};

std::string appId(int a) { return std::to_string(1000000000 + a); }

// Local midnight-based day texts of the window ending yesterday, as the job walks them.
std::vector<std::string> windowDays(const Clock& clock, int days) {
    std::vector<std::string> texts;
    for (const ReportDay& day : reportWindow(clock, days)) texts.push_back(day.text);
    return texts;
}

// One day of the vendor: every app sells in every territory on two devices,
// at two price points, plus an in-app purchase row (parent = the app).
std::vector<SalesSummaryRow> dayRows(const std::string& day, std::mt19937& rng, int apps = kApps,
                                     int territories = kTerritories) {
    std::uniform_int_distribution<int> units(1, 40);
    std::vector<SalesSummaryRow> rows;
    for (int a = 0; a < apps; ++a) {
        for (int t = 0; t < territories; ++t) {
            for (const char* device : {"iPhone", "iPad"}) {
                for (const char* price : {"0.99", "1.99"}) {
                    SalesSummaryRow row = salesRow(appId(a), day, units(rng), kTerritoryCodes[t]);
                    row.device = device;
                    row.customerPrice = price;
                    row.developerProceeds = price[0] == '0' ? "0.70" : "1.40";
                    rows.push_back(std::move(row));
                }
            }
            SalesSummaryRow iap = salesRow(std::to_string(2000000000 + a), day, units(rng), kTerritoryCodes[t]);
            iap.parentIdentifier = appId(a);
            iap.productTypeIdentifier = "IA1";
            iap.title = "Coins";
            rows.push_back(std::move(iap));
        }
    }
    return rows;
}

std::shared_ptr<Warehouse> borrow(TempWarehouse& temp) {
    return std::shared_ptr<Warehouse>(std::shared_ptr<void>(), &temp.warehouse());
}

void trackApps(Warehouse& warehouse) {
    std::vector<QeltAppSummary> apps;
    for (int a = 0; a < kApps; ++a) apps.push_back({appId(a), "App " + appId(a), "com.example." + std::to_string(a), {}});
    warehouse.setTrackedApps(apps);
}

// A field of /proc/self/status in KiB ("VmHWM", "VmRSS").
long statusKiB(const std::string& field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(field + ":", 0) == 0) return std::atol(line.c_str() + field.size() + 1);
    }
    return 0;
}

// Resets the resident high-water mark to the current size (Linux), which it
// returns.
long resetPeakMemory() {
    std::ofstream("/proc/self/clear_refs") << "5";
    return statusKiB("VmRSS");
}

long peakMemoryKiB() { return statusKiB("VmHWM"); }

template <class F>
double timed(F&& f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return Seconds(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    const int days = argc > 1 ? std::atoi(argv[1]) : 365;
    const int latencyMs = argc > 2 ? std::atoi(argv[2]) : 20;
    const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : bench::kMinPairs;
    auto clock = std::make_shared<FixedClock>(std::chrono::system_clock::now());

    // ---- 1. Backfill without latency ----
    FakeAppStoreConnect fake;
    SalesReportServer sales(fake);
    const std::vector<std::string> texts = windowDays(*clock, days);
    std::mt19937 rng(20261216);
    std::int64_t reportRows = 0;
    std::int64_t reportBytes = 0;
    for (const std::string& day : texts) {
        const auto rows = dayRows(day, rng);
        const std::string text = salesSummaryText(rows);
        reportRows += static_cast<std::int64_t>(rows.size());
        reportBytes += static_cast<std::int64_t>(text.size());
        sales.setDayText(day, text);
    }
    auto client = std::make_shared<QeltClient>(fake.credentials(), fake.clientOptions());

    const auto download = [&](const std::string& day) {
        return client->downloadReport({{"filter[frequency]", "DAILY"},
                                       {"filter[reportDate]", day},
                                       {"filter[reportType]", "SALES"},
                                       {"filter[reportSubType]", "SUMMARY"},
                                       {"filter[vendorNumber]", client->vendorNumber()},
                                       {"filter[version]", "1_0"}});
    };
    std::int64_t parsed = 0;
    const auto baselineRun = [&] {
        parsed = 0;
        return timed([&] {
            for (const std::string& day : texts) parsed += static_cast<std::int64_t>(TSVParser::parse(download(day)).size());
        });
    };
    // A fresh warehouse per run; its peak memory is the growth of the
    // process's resident high-water mark over the run, the reports the fake
    // server holds (the bench's own data) being there before and after.
    std::int64_t stored = 0;
    std::optional<SyncStateRow> state;
    const auto jobRun = [&](long& peakKiB) {
        TempWarehouse temp(clock);
        trackApps(temp.warehouse());
        auto engine = std::make_shared<SyncEngine>(client, borrow(temp), nullptr, std::nullopt, clock);
        const long before = resetPeakMemory();
        const double s = timed([&] { engine->syncSales(appId(0), "App " + appId(0), days); });
        peakKiB = std::max(peakKiB, peakMemoryKiB() - before);
        stored = 0;
        for (int a = 0; a < kApps; ++a) stored += temp.warehouse().salesMetricCount(appId(a));
        state = temp.warehouse().getSyncState(appId(0), DataSourceKind::salesReports);
        return s;
    };
    // Runs alternate, the side going first changing from round to round.
    std::vector<double> baselines, jobs;
    long jobPeakKiB = 0;
    for (int round = 0; round < rounds; ++round) {
        if (round % 2 == 0) {
            baselines.push_back(baselineRun());
            jobs.push_back(jobRun(jobPeakKiB));
        } else {
            jobs.push_back(jobRun(jobPeakKiB));
            baselines.push_back(baselineRun());
        }
    }
    const double baseline = median(baselines);
    const double backfill = median(jobs);

    // Where the job's time goes beyond the download, day by day: reading,
    // recognising and merging the rows (pure, from the text), and storing the merged rows (one batch per
    // day). Nothing is kept from one day to the next.
    std::vector<ImportTarget> targets;
    for (int a = 0; a < kApps; ++a) targets.push_back({appId(a), "App " + appId(a), std::nullopt});
    double merging = 0;
    double storing = 0;
    {
        TempWarehouse storeOnly(clock);
        for (const std::string& day : texts) {
            const std::string text = download(day);
            SalesImport import;
            merging += timed([&] { import = buildSalesImport(text, day, targets); });
            storing += timed([&] { storeOnly.warehouse().upsertSalesMetrics(import.rows); });
        }
    }

    TempWarehouse temp(clock);
    trackApps(temp.warehouse());
    auto engine = std::make_shared<SyncEngine>(client, borrow(temp), nullptr, std::nullopt, clock);
    engine->syncSales(appId(0), "App " + appId(0), days);
    sales.clearRequests();
    const double settled = timed([&] { engine->syncSales(appId(1), "App " + appId(1), days); });
    const std::size_t settledRequests = sales.requestedDays().size();

    std::printf("sales backfill: %d days, %lld report rows (%.1f MB of TSV), %d tracked apps, medians of %d "
                "alternating runs\n",
                days, static_cast<long long>(reportRows), static_cast<double>(reportBytes) / 1e6, kApps, rounds);
    std::printf("  baseline (download + inflate + parse only): %.2f s, %.0f rows/s (%lld rows)\n", baseline,
                static_cast<double>(parsed) / baseline, static_cast<long long>(parsed));
    std::printf("  sales job (download, parse, merge, store):  %.2f s, %.0f rows/s, %lld merged rows stored, status %s\n",
                backfill, static_cast<double>(reportRows) / backfill, static_cast<long long>(stored),
                state && state->status ? state->status->c_str() : "?");
    std::printf("  ratio job / baseline: %s\n", bench::spread(bench::pairRatios(jobs, baselines)).text("rounds").c_str());
    std::printf("  job's own peak memory (growth of the resident high-water mark): %.1f MB\n",
                static_cast<double>(jobPeakKiB) / 1024.0);
    std::printf("  of which, measured apart: reading and merging the text %.2f s, storing the merged rows %.2f s\n",
                merging, storing);
    std::printf("  second tracked app right after (every day settled and imported): %.3f s, %zu requests\n",
                settled, settledRequests);

    // ---- 2. Overlap with a fixed latency per request ----
    const int window = 20;
    const int reviewPages = 10;
    FakeAppStoreConnect slow;
    const auto pause = [latencyMs] { std::this_thread::sleep_for(std::chrono::milliseconds(latencyMs)); };
    // Routes registered later win: the catch-all first (the other jobs' requests), then reviews and sales.
    slow.routePrefix("GET", "/v1/", [pause](const FakeRequest&) {
        pause();
        return FakeResponse::appleError(404);
    });
    slow.routePrefix("POST", "/v1/", [pause](const FakeRequest&) {
        pause();
        return FakeResponse::appleError(403);
    });
    const nlohmann::json reviews = reviewResources(200 * reviewPages);
    const std::string reviewsURL = slow.baseURL() + "v1/apps/" + appId(0) + "/customerReviews";
    slow.route("GET", "/v1/apps/" + appId(0) + "/customerReviews", [&, pause](const FakeRequest& request) {
        pause();
        std::size_t cursor = 0;
        if (auto c = request.queryValue("cursor")) cursor = std::stoul(*c);
        nlohmann::json data = nlohmann::json::array();
        for (std::size_t i = cursor; i < reviews.size() && i < cursor + 200; ++i) data.push_back(reviews[i]);
        std::optional<std::string> next;
        if (cursor + 200 < reviews.size()) next = reviewsURL + "?cursor=" + std::to_string(cursor + 200);
        return FakeResponse::page(data, next);
    });
    SalesReportServer slowSales(slow);
    slowSales.setLatency(std::chrono::milliseconds(latencyMs));
    slowSales.setOtherReportTypes([pause](const FakeRequest&) {
        pause();
        return FakeResponse::appleError(404);
    });
    for (const std::string& day : windowDays(*clock, window)) slowSales.setDay(day, dayRows(day, rng, 1, 10));
    auto slowClient = std::make_shared<QeltClient>(slow.credentials(), slow.clientOptions());

    auto fresh = [&](TempWarehouse& t) {
        auto e = std::make_shared<SyncEngine>(slowClient, borrow(t), nullptr, std::nullopt, clock);
        e->setHistoryDaysCap(window);
        return e;
    };
    std::printf("\njobs of one app, %d ms per request (sales %d days, reviews %d pages), %d rounds:\n", latencyMs,
                window, reviewPages, rounds);
    std::map<DataSourceKind, std::vector<double>> alone;
    std::vector<double> together, slowestPerRound, sumPerRound;
    const auto jobsAlone = [&] {
        double slowest = 0;
        double sum = 0;
        for (DataSourceKind kind : kAllDataSourceKinds) {
            TempWarehouse t(clock);
            auto e = fresh(t);
            const double s = timed([&] { e->syncSource(kind, appId(0), "App " + appId(0), std::nullopt); });
            alone[kind].push_back(s);
            slowest = std::max(slowest, s);
            sum += s;
        }
        slowestPerRound.push_back(slowest);
        sumPerRound.push_back(sum);
    };
    const auto allAtOnce = [&] {
        TempWarehouse t(clock);
        auto e = fresh(t);
        together.push_back(timed([&] { e->syncApp(appId(0), "App " + appId(0), std::nullopt); }));
    };
    for (int round = 0; round < rounds; ++round) {
        if (round % 2 == 0) {
            jobsAlone();
            allAtOnce();
        } else {
            allAtOnce();
            jobsAlone();
        }
    }
    for (const auto& [kind, times] : alone)
        std::printf("  %-20s alone: %.3f s (median)\n", std::string(rawValue(kind)).c_str(), median(times));
    std::printf("  syncApp (all six at once): %.3f s; slowest job %.3f s; sum of jobs %.3f s (medians)\n",
                median(together), median(slowestPerRound), median(sumPerRound));
    std::printf("  ratio syncApp / slowest job: %s\n",
                bench::spread(bench::pairRatios(together, slowestPerRound)).text("rounds").c_str());
    std::printf("  ratio syncApp / sum of jobs: %s\n",
                bench::spread(bench::pairRatios(together, sumPerRound)).text("rounds").c_str());
    return 0;
}
