/*
 * Builds the fixture the sync tests share: a fixed clock, a fake server's client, a temporary
 * warehouse, a status store and an engine on top. Work runs on a worker thread while the main
 * thread pumps events, so changes posted to the store are applied before a test reads them.
 */
#include "SyncHarness.h"

#include <atomic>
#include <chrono>
#include <thread>

#include <QEventLoop>

namespace qelt::test {

Clock::TimePoint harnessNow() {
    // 2026-03-15T20:00:00Z
    return std::chrono::system_clock::time_point(std::chrono::seconds(1773604800));
}

// QCoreApplication keeps references to argc and argv, so they are static and live as long as it
// does.
QCoreApplication& coreApplication() {
    if (auto* app = QCoreApplication::instance()) return *app;
    static int argc = 1;
    static char name[] = "qeltsync_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    return *app;
}

bool processEventsUntil(const std::function<bool()>& done) {
    coreApplication();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // One more round, for events posted just before the condition became true.
    QCoreApplication::processEvents();
    return true;
}

void runOffMainThread(const std::function<void()>& work) {
    coreApplication();
    std::atomic<bool> finished{false};
    std::thread worker([&] {
        work();
        finished.store(true);
    });
    while (!finished.load()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    worker.join();
    // Everything the worker posted before it finished is queued by now.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

// The comma expression creates the application before any member is built.
SyncHarness::SyncHarness(std::optional<std::uint64_t> epoch)
    : clock((coreApplication(), std::make_shared<FixedClock>(harnessNow()))),
      temp(clock),
      client(std::make_shared<QeltClient>(fake.credentials(), fake.clientOptions())) {
    // This shared_ptr owns nothing; temp keeps the warehouse and has to outlive the engine.
    engine = std::make_shared<SyncEngine>(client, std::shared_ptr<Warehouse>(std::shared_ptr<void>(), &temp.warehouse()),
                                          &store, epoch, clock);
}

SyncHarness::~SyncHarness() = default;

// Takes the store's current epoch, so it can publish after a reset.
std::shared_ptr<SyncEngine> SyncHarness::makeEngine() {
    return std::make_shared<SyncEngine>(client, std::shared_ptr<Warehouse>(std::shared_ptr<void>(), &temp.warehouse()),
                                        &store, store.epoch(), clock);
}

void SyncHarness::run(const std::function<void(SyncEngine&)>& work) {
    runOffMainThread([&] { work(*engine); });
}

}  // namespace qelt::test
