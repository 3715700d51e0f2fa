// The warehouse, keyring and App Store Connect stand-in of the Xvfb test that
// ends Korvani by a signal in the middle of a sync. Run with the test's home
// folder and keyring session, as the app is.
//
//   korvani_signal_fixture serve
//       Seeds the warehouse (one tracked app whose reviews were read to the
//       end of the listing, and a few of them) and the keyring (credentials
//       this fake accepts), then serves a fake App Store Connect until it is
//       killed. Prints "port <n>" once it listens and "reviews page 2 asked"
//       when the reviews listing's second page is asked for: the first page
//       holds three new reviews and links to the second, which never comes.
//       Every other request gets Apple's 404.
//   korvani_signal_fixture check
//       Prints the reviews source's stored state and its last run; exits 1
//       when the app did not close that run itself: the state still says
//       "syncing" or was repaired as an interrupted sync at this opening,
//       the run is open or was closed as interrupted, or the state still
//       reads the listing as complete although this run stored new reviews
//       above a page it never read; or when the quit was stored as a
//       failure: the state is not the "ok" it was before the run, it or the
//       run carries an error. Exits 2 on a usage or set-up error.
#include <chrono>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <thread>

#include "core/CredentialStore.h"
#include "core/ReviewsCursor.h"
#include "core/Vocabulary.h"
#include "platform/SecretStore.h"
#include "support/FakeAppStoreConnect.h"
#include "support/ReviewsFixtures.h"
#include "warehouse/Database.h"
#include "warehouse/Warehouse.h"

namespace {

using qelt::test::FakeRequest;
using qelt::test::FakeResponse;

const qelt::QeltAppSummary kApp{"1001", "Alpha Notes", "com.example.alpha", std::nullopt};

void seed(const qelt::QeltCredentials& credentials) {
    const auto secrets = qelt::makeSystemSecretStore();
    auto warehouse = qelt::Warehouse::openDefault(secrets);
    warehouse->setTrackedApps({kApp});
    warehouse->setSetting("selected_app_id", kApp.id);
    for (int i = 1; i <= 5; ++i) {
        warehouse->upsertReview("old-" + std::to_string(i), kApp.id, 4, "Old", "Stored before", "USA", "someone",
                                "2026-01-0" + std::to_string(i) + "T10:00:00Z");
    }
    warehouse->setSyncState(kApp.id, qelt::DataSourceKind::reviews, "2026-01-06T00:00:00Z",
                            std::string(qelt::ReviewsCursor::historyComplete), "ok", std::nullopt);
    warehouse->close();
    qelt::CredentialStore(secrets).save(credentials);
}

int serve() {
    qelt::test::FakeAppStoreConnect fake;
    seed(fake.credentials());
    const std::string listing = "/v1/apps/" + kApp.id + "/customerReviews";
    fake.route("GET", listing, [&fake, listing](const FakeRequest& request) {
        if (!request.queryValue("cursor")) {
            return FakeResponse::page(qelt::test::reviewResources(3, "new"),
                                      fake.url(listing + "?cursor=2&limit=200&sort=-createdDate"));
        }
        std::printf("reviews page 2 asked\n");
        std::fflush(stdout);
        // The page never comes: the test ends this process.
        for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
        return FakeResponse::appleError(500);
    });
    std::printf("port %u\n", static_cast<unsigned>(fake.port()));
    std::fflush(stdout);
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

int check() {
    auto warehouse = qelt::Warehouse::openDefault(qelt::makeSystemSecretStore());
    const auto state = warehouse->getSyncState(kApp.id, qelt::DataSourceKind::reviews);
    struct Run {
        bool finished = false;
        std::string error;
    };
    const auto run = warehouse->read([](qelt::Db& db) {
        qelt::Statement& st = db.prepare(
            "SELECT finished_at IS NOT NULL, COALESCE(error, '') FROM sync_runs WHERE source = ? "
            "ORDER BY id DESC LIMIT 1");
        st.bind(1, qelt::rawValue(qelt::DataSourceKind::reviews));
        std::optional<Run> out;
        if (st.step()) out = Run{st.int64(0) != 0, st.text(1)};
        st.reset();
        return out;
    });
    const std::int64_t stored = warehouse->reviewCount(kApp.id);
    warehouse->close();
    if (!state || !run) {
        std::fprintf(stderr, "no reviews state or run stored\n");
        return 1;
    }
    std::printf("reviews: status %s, cursor %s, error %s; last run %s (%s); %lld reviews\n",
                state->status.value_or("none").c_str(), state->lastCursor.value_or("none").c_str(),
                state->lastError.value_or("none").c_str(), run->finished ? "closed" : "open", run->error.c_str(),
                static_cast<long long>(stored));
    int rc = 0;
    const auto fault = [&rc](const char* what) {
        std::fprintf(stderr, "%s\n", what);
        rc = 1;
    };
    if (state->status == qelt::rawValue(qelt::SyncSourceState::syncing)) fault("the source is left \"syncing\"");
    if (state->lastError == qelt::kInterruptedSyncMessage || run->error == qelt::kInterruptedSyncMessage)
        fault("the run was repaired as interrupted: the app did not close it");
    if (!run->finished) fault("the run is still open");
    if (stored > 5 && state->lastCursor == qelt::ReviewsCursor::historyComplete)
        fault("the listing reads as complete over the page that was never read");
    if (state->status != qelt::rawValue(qelt::SyncSourceState::ok) || state->lastError || !run->error.empty())
        fault("the quit was stored as a failure: the state before the run was \"ok\" with no error");
    return rc;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string command = argc == 2 ? argv[1] : "";
    try {
        if (command == "serve") return serve();
        if (command == "check") return check();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "korvani_signal_fixture %s: %s\n", command.c_str(), e.what());
        return 2;
    }
    std::fprintf(stderr, "usage: korvani_signal_fixture serve|check\n");
    return 2;
}
