#pragma once
// A headless sync engine for tests: a fake App Store Connect on loopback, a
// temporary warehouse, a status store on the test's (main) thread with a
// QCoreApplication, and an engine built on them with a fixed clock.
//
//   SyncHarness h;                       // "now" = kHarnessNow
//   h.run([](SyncEngine& e) { e.syncSales("111", "App", 5); });
//   EXPECT_EQ(h.store.status(DataSourceKind::salesReports).state, SyncSourceState::ok);
//
// run() calls the engine on a worker thread, as the app does, and processes
// the main thread's events until it returns, so every status change the work
// posted has reached the store when run() returns.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QCoreApplication>

#include "core/Clock.h"
#include "core/QeltClient.h"
#include "engine/SyncEngine.h"
#include "engine/SyncStatusStore.h"
#include "support/FakeAppStoreConnect.h"
#include "support/TempWarehouse.h"
#include "warehouse/Warehouse.h"

namespace qelt::test {

// 2026-03-15 13:00 in Los Angeles (the zone tests pin): yesterday is 2026-03-14.
[[nodiscard]] Clock::TimePoint harnessNow();

// The process's QCoreApplication, created on first use.
QCoreApplication& coreApplication();

// Runs work on a new thread and processes this thread's events until it ends.
void runOffMainThread(const std::function<void()>& work);
// Processes events until `done` holds (or 2 minutes pass: a first sync walks
// a year of daily reports, slowly on a busy machine); true when it held.
bool processEventsUntil(const std::function<bool()>& done);

class SyncHarness {
public:
    explicit SyncHarness(std::optional<std::uint64_t> epoch = 0);
    virtual ~SyncHarness();

    // A new engine on the same fake, warehouse and store (epoch = the store's current one).
    std::shared_ptr<SyncEngine> makeEngine();
    // Runs work on the engine off the main thread; returns once it ended and
    // its status changes were applied.
    void run(const std::function<void(SyncEngine&)>& work);

    [[nodiscard]] Warehouse& warehouse() { return temp.warehouse(); }
    [[nodiscard]] const SourceStatus& status(DataSourceKind kind) const { return store.status(kind); }

    std::shared_ptr<FixedClock> clock;
    FakeAppStoreConnect fake;
    TempWarehouse temp;
    std::shared_ptr<QeltClient> client;
    SyncStatusStore store;
    std::shared_ptr<SyncEngine> engine;
};

}  // namespace qelt::test
