// Each of the engine's entry points that syncs ends with the WAL folded into
// the file, so the file alone (a copy of the folder taken between syncs)
// holds every finished sync.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "SyncHarness.h"
#include "support/ReviewsFixtures.h"
#include "support/SalesReportServer.h"

namespace qelt {
namespace {

TEST(SyncCheckpoint, EverySyncEntryPointEndsWithAnEmptyWal) {
    struct Case {
        const char* name;
        std::function<void(test::SyncHarness&)> run;
    };
    const Case cases[] = {
        {"syncApp", [](test::SyncHarness& h) { h.run([](SyncEngine& e) { e.syncApp("111", "One", "com.one"); }); }},
        {"syncSource",
         [](test::SyncHarness& h) {
             h.run([](SyncEngine& e) { e.syncSource(DataSourceKind::reviews, "111", "One", "com.one"); });
         }},
        {"processPendingSyncRequests (an agent's forceSync)",
         [](test::SyncHarness& h) {
             h.warehouse().enqueueSyncRequest("111", "reviews");
             h.run([](SyncEngine& e) { e.processPendingSyncRequests("111", "One", "com.one"); });
             EXPECT_TRUE(h.warehouse().pendingSyncRequests().empty());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::SyncHarness h;
        test::SalesReportServer sales(h.fake);
        h.engine->setHistoryDaysCap(2);
        h.fake.routePaged("/v1/apps/111/customerReviews", test::reviewResources(3, "111"), 200);
        c.run(h);
        EXPECT_GT(h.warehouse().reviewCount("111"), 0);
        std::error_code ec;
        EXPECT_EQ(std::filesystem::file_size(h.warehouse().walPath(), ec), 0u) << ec.message();
    }
}

}  // namespace
}  // namespace qelt
